/*
 * Checks that the saved jobs file keeps a wide property tree exactly, and that the reader and
 * writer refuse what they should. A tree written by WriteSavedJobsFile is stored as UTF-16LE
 * archive text and must come back equal from ReadSavedJobsFile. Missing, malformed, too deeply
 * nested or truncated files, and unwritable folders, raise boost::archive::archive_exception.
 * IsTrustedSavedJobsFile rejects links and files other users can write. Writing replaces a planted
 * link and leaves a file only its owner can read and write.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/executive/savedjobsparser.h"
#include "tests/packagedownloadservice/savedjobs_text.h"
#include "tests/support/scratch_folder.h"

TEST(ExecutiveSavedJobsFile, Utf16ArchiveRoundTrip)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    boost::property_tree::wptree root;
    // The reference from add_child takes puts under Job_0; dotted keys such as
    // plugin.remoteAddress become nested child nodes.
    auto& job = root.add_child(L"Job_0", {});
    job.put(L"JobType", 2);
    job.put(L"plugin.remoteAddress", L"\\\\host\\share\\caf\u00e9 \U0001F600");
    job.put(L"packageInfo.baseName", L"two words\nand a line");
    root.add_child(L"Job_1", {}).put(L"JobType", 3);
    WriteSavedJobsFile(file, root);

    std::ifstream stream(file.string(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream), {}};
    // The header is compared as UTF-16LE bytes, so the test fails if the archive is written as
    // narrow text.
    const std::string header = Utf16Le("22 serialization::archive ");
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // The character outside the basic plane is one surrogate pair.
    EXPECT_NE(bytes.find(std::string("\x3d\xd8\x00\xde", 4)), std::string::npos);

    // wptree equality compares data and children in order, so a changed value, order or count
    // fails here.
    EXPECT_EQ(ReadSavedJobsFile(file), root);
}

TEST(ExecutiveSavedJobsFile, UnreadableFilesThrowArchiveErrors)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    // The file does not exist yet.
    EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
    // A header followed by a single byte, which is not a whole UTF-16 character, must also be
    // refused.
    std::ofstream(file.string(), std::ios::binary) << Utf16Le("22 serialization::archive") << 'x';
    EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
    EXPECT_THROW(WriteSavedJobsFile(folder.path() / "missing" / "SavedJobs.bin", {}),
                 boost::archive::archive_exception);
}

TEST(ExecutiveSavedJobsFile, OnlyTheServicesOwnPrivateFileIsTrusted)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    const auto elsewhere = folder.path() / "elsewhere.txt";
    std::ofstream(elsewhere.string()) << "keep me";

    // A link planted where the file goes is replaced, not written through.
    boost::filesystem::create_symlink(elsewhere, file);
    // Holds the reason IsTrustedSavedJobsFile gives for a refusal; it is printed if the later
    // trust check fails.
    std::string why;
    EXPECT_FALSE(IsTrustedSavedJobsFile(file, why));
    EXPECT_EQ(why, "it is not a regular file");
    // Writing an empty tree at the link's path must replace the link and leave its target
    // untouched.
    WriteSavedJobsFile(file, {});
    EXPECT_FALSE(boost::filesystem::is_symlink(file));
    std::ifstream kept(elsewhere.string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // The written file is private to the service's user.
    EXPECT_TRUE(IsTrustedSavedJobsFile(file, why)) << why;
    EXPECT_EQ(boost::filesystem::status(file).permissions(),
              boost::filesystem::owner_read | boost::filesystem::owner_write);

    // add_perms keeps the owner bits and only adds others_write, so that single bit is what makes
    // the file untrusted.
    boost::filesystem::permissions(file,
                                   boost::filesystem::add_perms | boost::filesystem::others_write);
    EXPECT_FALSE(IsTrustedSavedJobsFile(file, why));
    EXPECT_EQ(why, "other users can write to it");
}

// Trees as deep as the reader takes come back whole; one level deeper is refused as damage
// before it can exhaust the stack.
TEST(ExecutiveSavedJobsFile, NestingIsReadUpToItsLimit)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    // Depth kSavedJobsMaxDepth must round-trip and one more must throw; both rewrite the same
    // file.
    for (const std::size_t depth : {kSavedJobsMaxDepth, kSavedJobsMaxDepth + 1}) {
        boost::property_tree::wptree root;
        boost::property_tree::wptree* node = &root;
        for (std::size_t level = 0; level < depth; ++level) {
            // Each level also gets an empty sibling, so every node has two children and empty data
            // is covered.
            node->add_child(L"sibling", {}).data() = L"";
            node = &node->add_child(L"level", {});
            node->data() = L"value " + std::to_wstring(level);
        }
        WriteSavedJobsFile(file, root);
        if (depth <= kSavedJobsMaxDepth) {
            EXPECT_EQ(ReadSavedJobsFile(file), root);
        } else {
            EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
        }
    }
}

// A string's length counts the characters that follow its separator: the archive's last string
// with all of them is read, one character short it is damage, not a shorter value.
TEST(ExecutiveSavedJobsFile, AStringShortOfItsLengthIsDamage)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    boost::property_tree::wptree root;
    root.put(L"Job_0.uid", L"abc");
    root.data() = L"last";
    const std::string whole = SavedJobsBytes(root);
    const std::string ending = Utf16Le("4 last\n");
    ASSERT_EQ(whole.substr(whole.size() - ending.size()), ending);
    struct Case
    {
        std::size_t cut; // characters removed from the end
        bool read;
    };
    // Cut 0 keeps everything. Cut 1 drops only the final newline, which the length 4 does not
    // count. Cut 2 also drops the last 't', leaving 3 of 4 characters.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.cut);
        std::ofstream(file.string(), std::ios::binary | std::ios::trunc)
            << whole.substr(0, whole.size() - 2 * c.cut);
        if (c.read) {
            EXPECT_EQ(ReadSavedJobsFile(file), root);
        } else {
            EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
        }
    }
}
