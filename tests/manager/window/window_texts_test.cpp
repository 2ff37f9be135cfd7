// Size texts, percentages, state and result texts, and the version text.
#include <cmath>
#include <limits>

#include "common/system/gameversion.h"
#include "manager/versionstring.h"
#include "window_test_support.h"

// Each 1024 boundary is probed from both sides. Exactly 1024 of a unit still prints in the smaller
// unit and one byte more moves up: 1048576 gives "1024 KB" but 1048577 gives "1 MB". 5368709120 is
// 5 × 1073741824, so it prints "5 GB".
TEST(ManagerTexts, FormatSize)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},        {1024, "1024 B"},        {1025, "1 KB"},       {1048576, "1024 KB"},
        {1048577, "1 MB"}, {1073741824, "1024 MB"}, {1073741825, "1 GB"}, {5368709120ull, "5 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Window::formatSize(bytes), text) << bytes;
}

TEST(ManagerTexts, ProgressPercentIsClampedAndFinite)
{
    // 99.9 is expected as 99, so the percent is truncated, not rounded. Negatives clamp to 0 and
    // 1e30 clamps to 100, but both infinities and NaN give 0, so +infinity is not treated like a
    // huge finite value.
    const std::pair<float, int> cases[] = {
        {99.9f, 99},
        {0.0f, 0},
        {-5.0f, 0},
        {100.0f, 100},
        {1e30f, 100},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [progress, percent] : cases)
        EXPECT_EQ(Window::progressPercent(progress), percent) << progress;
}

TEST(ManagerTexts, StatesAndResults)
{
    // The download and upload state tables differ. Download 7 is Finished while upload 7 is
    // "Unknown", and any code past the known states, such as download 9, falls back to "Unknown".
    EXPECT_EQ(Window::downloadStateText(9), "Unknown");
    EXPECT_EQ(Window::downloadStateClass(9), TransferStateClass::Unknown);
    EXPECT_EQ(Window::downloadStateText(6), "Moving");
    EXPECT_EQ(Window::downloadStateClass(3), TransferStateClass::Paused);
    EXPECT_EQ(Window::downloadStateClass(7), TransferStateClass::Finished);
    EXPECT_EQ(Window::uploadStateText(6), "Finished");
    EXPECT_EQ(Window::uploadStateText(7), "Unknown");
    EXPECT_EQ(Window::uploadStateClass(4), TransferStateClass::Active);
    EXPECT_EQ(Window::uploadStateClass(6), TransferStateClass::Finished);
    // Some result codes map to an empty text: download 7 and upload 11 here. So an empty string is
    // an expected answer, not a failure.
    EXPECT_EQ(Window::downloadResultText(7), "");
    EXPECT_EQ(Window::downloadResultText(6), "Download failed");
    EXPECT_EQ(Window::uploadResultText(8), "Upload failed");
    EXPECT_EQ(Window::uploadResultText(10), "Package deployment failed (archive error)");
    EXPECT_EQ(Window::uploadResultText(11), "");
}

TEST(ManagerTexts, VersionString)
{
    CGameVersion version;
    // With no argument the text is "Version 45". With version 0 the stored text is shown, yet a
    // numeric-looking text such as "45.7" still gives "Version 45", not "Version 45.7".
    EXPECT_EQ(versionString(), "Version 45");
    std::snprintf(version.text, sizeof(version.text), "beta");
    version.version = 0.0f;
    EXPECT_EQ(versionString(version), "Version beta");
    std::snprintf(version.text, sizeof(version.text), "45.7");
    EXPECT_EQ(versionString(version), "Version 45");
}

// A connect refused for lack of permission names the service's group; any other failure
// points at the service.
TEST(ManagerTexts, ConnectFailureSaysWhatToDo)
{
    // The error number and message appear as "'message' (number)". Only the permission case names
    // the group; other failures must not mention it.
    const QString denied = Window::connectFailureText(3, "Permission denied", "mapsvc");
    EXPECT_TRUE(denied.contains("member of the group 'mapsvc'")) << denied.toStdString();
    EXPECT_FALSE(denied.contains("up and running"));
    EXPECT_TRUE(denied.contains("'Permission denied' (3)"));
    const QString missing = Window::connectFailureText(7, "No such file or directory", "mapsvc");
    EXPECT_TRUE(missing.contains("up and running"));
    EXPECT_FALSE(missing.contains("mapsvc"));
}
