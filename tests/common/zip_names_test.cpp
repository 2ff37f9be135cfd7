// Entry names beyond ASCII: archives written by Compress must list, test and extract under
// the same names with Info-ZIP's unzip and Python's zipfile, and archives of the older kind
// (flagged UTF-8, marked as made on MS-DOS) must still extract.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/zip/ziparchive.h"
#include "tests/common/zip_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace ziptest;

namespace {

const std::vector<std::pair<std::string, std::string>> NAMED_FILES = {
    {"metadata.mrf", "meta"},
    {"terrain/Fjällbacka.dds", "rock"},
    {"actors/Ærøskøbing/hús.x", RandomBytes(5000, 7)},
    {"actors/Łódź €.txt", "euro"},
};

std::vector<fs::path> WriteNamedFiles(const fs::path& base)
{
    std::vector<fs::path> paths;
    for (const auto& [name, data] : NAMED_FILES) {
        WriteBytes(base / name, data);
        paths.push_back(base / name);
    }
    return paths;
}

std::string ExpectedNameList()
{
    std::string names;
    for (const auto& file : NAMED_FILES) {
        names += file.first + "\n";
    }
    return names;
}

} // namespace

// An archive of NAMED_FILES written by Compress.
class ZipNames : public testing::Test
{
protected:
    void SetUp() override { ZipArchive::Compress(m_Archive, WriteNamedFiles(m_Source), m_Source); }

    ScratchFolder m_Scratch;
    const fs::path m_Source = m_Scratch.path() / "package";
    const fs::path m_Archive = m_Scratch.path() / "archive.zip";
};

TEST_F(ZipNames, NonAsciiNamesPassInfoZipAndPythonUnchanged)
{
    const std::string archive = m_Archive.string();
    std::string output;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(archive), &output), 0) << output;
    EXPECT_EQ(output.find("mismatching"), std::string::npos) << output;
    EXPECT_EQ(RunCommand("unzip -Z1 " + Quote(archive), &output), 0) << output;
    EXPECT_EQ(output, ExpectedNameList());

    const fs::path byUnzip = m_Scratch.path() / "unzip";
    EXPECT_EQ(RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(byUnzip.string()), &output),
              0)
        << output;
    EXPECT_EQ(FolderContent(byUnzip), FolderContent(m_Source));

    const fs::path byPython = m_Scratch.path() / "python";
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "assert z.testzip() is None\n"
                        "z.extractall(sys.argv[2])\n"
                        "for i in z.infolist():\n"
                        "    print(i.filename)\n",
                        {archive, byPython.string()}, &output),
              0)
        << output;
    EXPECT_EQ(output, ExpectedNameList());
    EXPECT_EQ(FolderContent(byPython), FolderContent(m_Source));

    const fs::path byUs = m_Scratch.path() / "extract";
    fs::create_directory(byUs);
    ZipArchive::Extract(m_Archive, byUs);
    EXPECT_EQ(FolderContent(byUs), FolderContent(m_Source));
}

TEST_F(ZipNames, HeadersKeepTheirValuesApartFromTheMakingSystem)
{
    // Made on NTFS (11) by version 36, version 20 to extract; flags: UTF-8 names (2048); the
    // few bytes of each file do not shrink when deflated, so they are stored (0); no
    // attributes, no comment.
    std::string output;
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    print(i.create_system, i.create_version, i.extract_version, "
                        "i.flag_bits, i.compress_type, i.external_attr, len(i.comment))\n",
                        {m_Archive.string()}, &output),
              0)
        << output;
    std::string expected;
    for (size_t i = 0; i < NAMED_FILES.size(); ++i) {
        expected += "11 36 20 2048 0 0 0\n";
    }
    EXPECT_EQ(output, expected);
}

TEST(ZipOlderNames, ArchivesMarkedAsMadeOnMsDosStillExtract)
{
    // The kind of archive already on servers: made by version 36 on MS-DOS, UTF-8 flag set.
    ScratchFolder scratch;
    const fs::path archive = scratch.path() / "old.zip";
    const fs::path data = scratch.path() / "data.bin";
    WriteBytes(data, RandomBytes(3000, 9));
    std::string output;
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for name in ('terrain\\\\map.ter', 'actors/Hús.x'):\n"
                        "        i = zipfile.ZipInfo(name)\n"
                        "        i.create_system = 0\n"
                        "        i.create_version = 36\n"
                        "        i.flag_bits |= 0x800\n"
                        "        i.compress_type = zipfile.ZIP_DEFLATED\n"
                        "        z.writestr(i, open(sys.argv[2], 'rb').read())\n",
                        {archive.string(), data.string()}, &output),
              0)
        << output;
    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);
    EXPECT_EQ(ReadBytes(target / "terrain" / "map.ter"), RandomBytes(3000, 9));
    EXPECT_EQ(ReadBytes(target / "actors" / "Hús.x"), RandomBytes(3000, 9));
}
