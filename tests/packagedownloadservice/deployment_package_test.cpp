/*
 * Runs DeployPackage end to end on a package folder built by the fixture. Each test writes
 * metadata from an edited PackageDocument, then checks the returned code, the three out-values
 * (result folder, UUID, name), the files in the deploy folder and the service log. The destination
 * goes in through m_Result and comes back extended with the package UUID once the package is known
 * as published. On success, the folder holds a copy of metadata.mrf, an info file and archive.zip,
 * whose contents are verified with an external Python zipfile check.
 */
#include <functional>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>

#include "packagedownloadservice/deployment/deploypackage.h"
#include "tests/packagedownloadservice/deployment_testpackage.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace deploytest;
using ziptest::ReadBytes;
using ziptest::WriteBytes;

namespace {

class DeployPackageTest : public testing::Test
{
protected:
    // Five data files are written, but only actors/listed.png is named in customFiles.
    // actors/extra/found.png is still expected in the archive, while terrain/texture.png never is.
    DeployPackageTest()
    {
        fs::create_directories(m_Dest);
        for (const char* file : {"terrain.ter", "height.lnt", "actors/listed.png",
                                 "actors/extra/found.png", "terrain/texture.png"}) {
            WriteBytes(m_Package / file, std::string(file) + " data");
        }
        m_Document.customFiles = {"listed.png"};
    }

    // m_Result is both input and output, so it is reset to the destination before each call.
    int Deploy()
    {
        m_Result = m_Dest;
        return DeployPackage(m_Package, m_Result, &m_Uid, &m_Name);
    }

    // Matching may return lines that merely contain the text, so exact text and level are
    // rechecked for each line.
    bool Logged(const std::string& text, LogLevel level)
    {
        for (const CapturedLine& line : m_Log->Matching(text, "serviceLogger")) {
            if (line.text == text && line.level == level) {
                return true;
            }
        }
        return false;
    }

    ScratchFolder m_Scratch;
    ScopedCapturingLog m_Log;
    fs::path m_Package = m_Scratch.path() / "My.Map";
    fs::path m_Dest = m_Scratch.path() / "deploy";
    PackageDocument m_Document;
    fs::path m_Result;
    // Starting from a real UUID and a non-empty name lets the failure cases show that both are
    // cleared (nil and "").
    boost::uuids::uuid m_Uid = boost::uuids::string_generator()(BASE_UID);
    std::string m_Name = "previous";
};

} // namespace

TEST_F(DeployPackageTest, PublishedBaseIsArchivedWithMetadataAndInfoFile)
{
    // The source-map attributes produce the two Legacy lines in the info file.
    m_Document.sourceMaps = "ter=\"oldter\" hgt=\"oldhgt\"";
    WriteMetadata(m_Package, m_Document);

    ASSERT_EQ(Deploy(), 0);

    const fs::path deployed = m_Dest / PACKAGE_UID;
    EXPECT_EQ(m_Result, deployed);
    EXPECT_EQ(m_Uid, boost::uuids::string_generator()(PACKAGE_UID));
    EXPECT_EQ(m_Name, "My.Map");
    EXPECT_EQ(ReadBytes(deployed / "metadata.mrf"), ReadBytes(m_Package / "metadata.mrf"));
    EXPECT_EQ(ReadBytes(deployed / "My.Map [base].txt"), "Name:              'My.Map'\r\n"
                                                         "Author:            'Ann Author'\r\n"
                                                         "Description:       'Hills & lakes'\r\n"
                                                         "Legacy-terrainmap: 'oldter'\r\n"
                                                         "Legacy-heightmap:  'oldhgt'\r\n"
                                                         "\r\n"
                                                         "Included files:\r\n"
                                                         "actors/extra/found.png\r\n"
                                                         "actors/listed.png\r\n"
                                                         "height.lnt\r\n"
                                                         "metadata.mrf\r\n"
                                                         "terrain.ter\r\n");
    std::string names;
    // testzip returns None only when every member's CRC checks out. The script then prints the
    // member names in archive order, which must match the info file's order.
    ASSERT_EQ(ziptest::RunCommand(std::string(ziptest::PYTHON) + " -c " +
                                      ziptest::Quote("import sys, zipfile\n"
                                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                                     "assert z.testzip() is None\n"
                                                     "print(' '.join(z.namelist()))\n") +
                                      " " + ziptest::Quote((deployed / "archive.zip").string()),
                                  &names),
              0)
        << names;
    EXPECT_EQ(names, "actors/extra/found.png actors/listed.png height.lnt metadata.mrf "
                     "terrain.ter\n");
    EXPECT_TRUE(Logged("Packaging '" + m_Package.string() + "'", LogLevel::Trace));
    EXPECT_TRUE(Logged("Adding 5 files to the archive", LogLevel::Trace));
    EXPECT_TRUE(Logged("Success!", LogLevel::Trace));
}

TEST_F(DeployPackageTest, DeltaInfoFileCarriesTheBaseUid)
{
    m_Document.baseUid = BASE_UID;
    WriteMetadata(m_Package, m_Document);
    // A deploy folder that already exists must not make the deployment fail.
    fs::create_directories(m_Dest / PACKAGE_UID); // an existing deploy folder is used

    ASSERT_EQ(Deploy(), 0);
    const std::string info = ReadBytes(m_Dest / PACKAGE_UID / "My.Map [delta].txt");
    EXPECT_NE(info.find("Description:       'Hills & lakes'\r\n\r\n"
                        "Base UID:          '" +
                        std::string(BASE_UID) + "'\r\n\r\nIncluded files:\r\n"),
              std::string::npos)
        << info;
}

TEST_F(DeployPackageTest, ResultTable)
{
    const fs::path outside = m_Scratch.path() / "outside.txt";
    WriteBytes(outside, "not for upload");
    using EditDocument = std::function<void(PackageDocument&)>;
    using EditFiles = std::function<void(const fs::path&)>;
    const EditDocument sameDocument = [](PackageDocument&) {};
    const EditFiles sameFiles = [](const fs::path&) {};
    const std::string refusal = "Refusing to deploy '";
    const std::string outsideFolder = "': it lies outside the package folder";
    const struct
    {
        const char* label;
        EditDocument editDocument;
        EditFiles editFiles;
        int result;
        bool published; // the package is known as published: destFolder, UUID and name set
        std::string message;
        LogLevel level;
    } cases[] = {
        {"unpublished", [](PackageDocument& d) { d.checksum = "0"; }, sameFiles, 1, false,
         "Map package is not published - can not deploy unpublished packages!", LogLevel::Error},
        {"no metadata", sameDocument, [](const fs::path& p) { fs::remove(p / "metadata.mrf"); }, 2,
         false, "'metadata.mrf' not found!", LogLevel::Error},
        {"unreadable metadata", sameDocument,
         [](const fs::path& p) { WriteBytes(p / "metadata.mrf", "garbage"); }, 3, false,
         "Failed to retrieve package metadata information!", LogLevel::Warn},
        {"malformed uid", [](PackageDocument& d) { d.uid = "not-a-uuid"; }, sameFiles, 3, false,
         "Failed to retrieve package metadata information!", LogLevel::Warn},
        {"missing listed file", sameDocument,
         [](const fs::path& p) { fs::remove(p / "height.lnt"); }, 4, true,
         "Encountered exception (Input file '" + (m_Package / "height.lnt").string() +
             "' does not exist)!",
         LogLevel::Error},
        {"listed file outside", [](PackageDocument& d) { d.heightMap = "../outside.txt"; },
         sameFiles, 3, false, "Failed to retrieve package metadata information!", LogLevel::Warn},
        {"listed link outside", sameDocument,
         [&outside](const fs::path& p) {
             fs::remove(p / "terrain.ter");
             fs::create_symlink(outside, p / "terrain.ter");
         },
         3, true, refusal + (m_Package / "terrain.ter").string() + outsideFolder, LogLevel::Error},
        {"actors link outside", sameDocument,
         [&outside](const fs::path& p) { fs::create_symlink(outside, p / "actors" / "link.png"); },
         3, true, refusal + (m_Package / "actors" / "link.png").string() + outsideFolder,
         LogLevel::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PackageDocument document = m_Document;
        c.editDocument(document);
        WriteMetadata(m_Package, document);
        c.editFiles(m_Package);
        m_Log.log().Clear();

        EXPECT_EQ(Deploy(), c.result);
        EXPECT_TRUE(Logged(c.message, c.level)) << c.message;
        // An unpublished package still gets the UUID appended to the result folder, although its
        // UUID and name come back cleared and no folder is created.
        const bool extended = c.published || c.result == 1;
        EXPECT_EQ(m_Result, extended ? m_Dest / PACKAGE_UID : m_Dest);
        EXPECT_EQ(m_Uid.is_nil(), !c.published);
        EXPECT_EQ(m_Name, c.published ? "My.Map" : "");
        EXPECT_EQ(fs::exists(m_Dest / PACKAGE_UID), c.published);
        // No failure leaves a metadata copy or info file. The archive is only left unchecked for
        // code 4, where the missing file is found while archiving.
        EXPECT_FALSE(fs::exists(m_Dest / PACKAGE_UID / "metadata.mrf"));
        EXPECT_FALSE(fs::exists(m_Dest / PACKAGE_UID / "My.Map [base].txt"));
        if (c.result != 4) {
            EXPECT_FALSE(fs::exists(m_Dest / PACKAGE_UID / "archive.zip"));
        }

        // Restores the fixture for the next case: some cases removed or replaced terrain.ter and
        // height.lnt, or added a link under actors.
        fs::remove_all(m_Dest);
        fs::create_directories(m_Dest);
        fs::remove(m_Package / "actors" / "link.png");
        fs::remove(m_Package / "terrain.ter");
        WriteBytes(m_Package / "terrain.ter", "terrain.ter data");
        WriteBytes(m_Package / "height.lnt", "height.lnt data");
    }
}

TEST_F(DeployPackageTest, DeploysIntoAFolderOnAnotherVolume)
{
    // /dev/shm is usually a separate in-memory filesystem, so files cannot simply be renamed into
    // place there. The test is skipped where it does not exist.
    const fs::path otherVolume = "/dev/shm";
    if (!fs::is_directory(otherVolume)) {
        GTEST_SKIP() << "no second volume here";
    }
    WriteMetadata(m_Package, m_Document);
    // Each % is replaced by a random hex digit, so repeated runs do not collide.
    const fs::path dest = otherVolume / fs::unique_path("hv-deploy-%%%%-%%%%");
    fs::create_directories(dest);
    m_Result = dest;
    const int result = DeployPackage(m_Package, m_Result, &m_Uid, &m_Name);
    // The result is read before cleanup and asserted after it, so the folder on the other volume
    // is removed even when an assertion fails.
    const std::string copied = ReadBytes(dest / PACKAGE_UID / "metadata.mrf");
    fs::remove_all(dest);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(copied, ReadBytes(m_Package / "metadata.mrf"));
}
