// Both programs start under any locale setting: a locale that is not installed gives way to
// C.UTF-8 with one warning, and the IPC folder is the configured one before and after the
// entry point, also under LANG=C with a folder name outside ASCII.
#include <csignal>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

namespace {

// A locale name that the tests expect not to be installed; it goes into LANG or into LC_ALL
// depending on the case, so the programs have to fall back.
const char* const MISSING_LOCALE = "xx_XX.UTF-8";

// Counts the lines that begin with start: rfind from position 0 can only match at the line's
// beginning, so for "Warning: a\nWarning: b\nok" and start "Warning:" the result is 2.
int CountLinesStartingWith(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    }
    return count;
}

// A registry whose IPC folder has a name outside ASCII, and the locale settings of one case.
class ProgramStart : public testing::Test
{
protected:
    // Lays out the scratch root the programs are pointed at: the map, config, log, work and
    // runtime folders, a machine registry file naming the map folder and the non-ASCII IPC folder,
    // and a configuration with one server.
    void SetUp() override
    {
        fs::create_directories(m_IpcFolder);
        for (const char* folder : {"maps", "config", "logs", "work", "xdg"}) {
            fs::create_directories(m_Root.path() / folder);
        }
        // Owner-only access, as the XDG base directory rules require of the runtime folder.
        fs::permissions(m_Root.path() / "xdg", fs::owner_all);
        WriteFileText(m_Root.path() / "registry-machine.ini",
                      "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
                      "MapPackagePath=REG_SZ:" +
                          (m_Root.path() / "maps").string() +
                          "\nIPCFolder=REG_SZ:" + m_IpcFolder.string() + "\n");
        WriteFileText(m_Root.path() / "config" / "config.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration version=\"1\">"
                      "<servers><server><url>dummy://localhost</url></server></servers>"
                      "</configuration>\n");
    }

    // Builds the child's environment for one case: LANG and LC_ALL as given, LC_CTYPE and
    // LC_MESSAGES empty so that under POSIX they set nothing, the registry files and runtime
    // folder from the scratch root, Qt's offscreen platform so no display is needed, and leak
    // detection off.
    Environment Locale(const std::string& lang, const std::string& all = "") const
    {
        return {{"LANG", lang},
                {"LC_ALL", all},
                {"LC_CTYPE", ""},
                {"LC_MESSAGES", ""},
                {"HV_REGISTRY_HKLM", (m_Root.path() / "registry-machine.ini").string()},
                {"HV_REGISTRY_HKCU", (m_Root.path() / "registry-user.ini").string()},
                {"XDG_RUNTIME_DIR", (m_Root.path() / "xdg").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"ASAN_OPTIONS", "detect_leaks=0"}};
    }

    // A fresh output file for each start.
    fs::path Output()
    {
        // The counter names the files output-1.txt, output-2.txt and so on, so the starts in one
        // loop keep separate output; OutputText reads the latest one.
        m_Output = m_Root.path() / ("output-" + std::to_string(++m_Starts) + ".txt");
        return m_Output;
    }
    std::string OutputText() const { return ReadFileText(m_Output); }

    ScratchFolder m_Root;
    int m_Starts = 0;
    fs::path m_Output;
    // Declared after m_Root, so m_Root is constructed first and its path is ready for this
    // initializer.
    fs::path m_IpcFolder = m_Root.path() / "ipc-Gr\xC3\xBC\xC3\x9F"
                                           "e-\xE5\x9C\xB0\xE5\x9B\xB3";
};

} // namespace

TEST_F(ProgramStart, IpcFolderIsTheConfiguredOneWhateverTheLocale)
{
    // LANG alone with C, C.UTF-8 and the missing locale, then LC_ALL set with LANG empty, in which
    // case LC_ALL decides the locale.
    const std::pair<const char*, const char*> cases[] = {
        {"C", ""}, {"C.UTF-8", ""}, {MISSING_LOCALE, ""}, {"", MISSING_LOCALE}, {"", "C"}};
    const std::string folder = m_IpcFolder.string();
    for (const auto& [lang, all] : cases) {
        SCOPED_TRACE(std::string("LANG=") + lang + " LC_ALL=" + all);
        ChildProcess probe(HV_BINARY_DIR "/tests/ipc_folder_probe", {}, Locale(lang, all),
                           Output().string());
        ASSERT_EQ(probe.Wait(30s), std::optional<int>(0)) << OutputText();
        const std::string output = OutputText();
        // The trailing newline ties each match to a whole line, so a folder name that is cut short
        // or followed by more text does not pass.
        EXPECT_NE(output.find("entry=" + folder + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("after=" + folder + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("shared=" + folder + "\n"), std::string::npos) << output;
    }
}

TEST_F(ProgramStart, ServiceRunsUnderALocaleThatIsNotInstalled)
{
    for (const auto& [lang, all] :
         {std::make_pair(MISSING_LOCALE, ""), std::make_pair("C", MISSING_LOCALE)}) {
        SCOPED_TRACE(std::string("LANG=") + lang + " LC_ALL=" + all);
        // The queue is removed before each start, so the existence check below can only see one
        // made by this start.
        fs::remove(m_IpcFolder / "HV_KessvarServerV1");
        // The service reports readiness over this socket with the READY=1 message of the systemd
        // notify protocol.
        NotifySocket notify(m_Root.path() / "notify.sock");
        Environment environment = Locale(lang, all);
        environment.emplace_back("NOTIFY_SOCKET", notify.path());
        ChildProcess service(HV_BINARY_DIR "/packagedownloadservice/Wayfarel",
                             {"--configpath", (m_Root.path() / "config").string(), "--logpath",
                              (m_Root.path() / "logs").string()},
                             environment, Output().string());
        ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << OutputText();
        // The queue is made in the configured folder, whose name is not ASCII.
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(m_IpcFolder / "HV_KessvarServerV1"); }, 20s));
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(60s), std::optional<int>(0));
        // Exactly one warning line per start: a count of 0 or of 2 both fail.
        EXPECT_EQ(CountLinesStartingWith(OutputText(), std::string("Warning: the locale '") +
                                                           MISSING_LOCALE +
                                                           "' is not installed; using C.UTF-8"),
                  1)
            << OutputText();
    }
}

#ifdef HV_WITH_APPLICATION
TEST_F(ProgramStart, ApplicationRunsUnderALocaleThatIsNotInstalled)
{
    // A command-line error ends the application right after its start-up with its own code.
    ChildProcess application(HV_BINARY_DIR "/manager/Tallyrook", {"--no-such-option"},
                             Locale(MISSING_LOCALE), Output().string());
    ASSERT_EQ(application.Wait(60s), std::optional<int>(3)) << OutputText();
    // Only one line of the output may start with "Warning:", so any other start-up warning besides
    // the locale fallback also fails the test.
    EXPECT_EQ(CountLinesStartingWith(OutputText(), "Warning:"), 1) << OutputText();
}
#endif
