#pragma once
// Shared pieces of the main window tests: a scratch environment (registry files, IPC folder,
// working folder), dialogs that record their calls, an answerer for modal boxes, waiting
// with the event loop running, and a watchdog against hangs.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include "fake_service.h"
#include "manager/window.h"
#include "manager/windowdialogs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/watchdog.h"

class QAction;
class QProgressBar;
class QStandardItemModel;
class QTableView;

// Registry files, IPC folder and working folder of one test.
class WindowTestEnvironment
{
public:
    WindowTestEnvironment();
    ~WindowTestEnvironment();

    const boost::filesystem::path& root() const { return m_Scratch.path(); }
    boost::filesystem::path hkcuFile() const { return root() / "registry-user.ini"; }
    std::string hkcuText() const;
    void writeHkcu(const std::string& text) const;
    // Replaces the values of the machine-wide configuration key ("IPCFolder=..." lines).
    void writeHklm(const std::string& values) const;

private:
    ScratchFolder m_Scratch;
    boost::filesystem::path m_OldWorkingFolder;
};

// Dialogs that answer as told and count their calls.
class RecordingDialogs : public IWindowDialogs
{
public:
    struct State
    {
        bool acceptSettings = false;
        WindowSettings settings;
        bool resetIgnoredOptions = false;
        int packageInformationShown = 0;
        std::function<void()> whileShowingPackageInformation;
        std::string lastPackageName;
    };

    explicit RecordingDialogs(std::shared_ptr<State> state) : m_State(std::move(state)) {}
    bool RunUploadWindow(QWidget*, UploadConfiguration::ServerInfo&) override { return false; }
    bool RunServerConfigurationWindow(QWidget*, const std::wstring&) override { return false; }
    bool RunSettingsDialog(QWidget*, WindowSettings& settings, bool& reset) override;
    void ShowHelp(QWidget*) override {}
    void ShowPackageInformation(QWidget*, const PackageDownload::ClientPackageInformation& info,
                                std::function<void(boost::uuids::uuid)>) override;

private:
    std::shared_ptr<State> m_State;
};

// A shown window with recording dialogs.
std::unique_ptr<Window> MakeTestWindow(std::shared_ptr<RecordingDialogs::State> state = nullptr);

// Answers modal dialogs as they appear, one action per dialog, in order.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer();
    // Presses `button` on the next message box (and keeps its text).
    void pressOnNextBox(QMessageBox::StandardButton button);
    // Ticks the check box of the next message box, then presses OK.
    void tickAndAcceptNextBox();
    // Types the text into the next input dialog and accepts it.
    void enterTextInNextInput(const QString& text);
    QStringList texts() const { return m_Texts; }
    int pending() const { return static_cast<int>(m_Actions.size()); }

private:
    void poll();

    QTimer m_Timer;
    std::vector<std::function<bool(QWidget*)>> m_Actions;
    QStringList m_Texts;
};

// Runs the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
void PumpEvents(int ms);

// The longest pause of the GUI thread that a responsive window may show on a loaded machine: a
// window that waited for a send's 5 s deadline would stop for longer.
constexpr qint64 kResponsiveGapMs = 2000;

// The longest time the GUI thread went without handling its events while the probe lived:
// a timer ticking every 10 ms notes the gaps between its ticks.
class ResponsivenessProbe : public QObject
{
public:
    ResponsivenessProbe();
    qint64 longestGapMs() const;

private:
    QTimer m_Timer;
    QElapsedTimer m_Clock;
    qint64 m_LastTick = 0;
    qint64 m_LongestGap = 0;
};

// Fills the service's queue so that the next request waits for its deadline.
void FillServiceQueue();

// Waits until the window shows a connection to the service.
bool WaitForConnected(Window& window, int timeoutMs = 5000);

// Presses Connect on the toolbar; true once the window shows the connection (within the time
// given) and the service has taken the new connection's requests (and so knows its reply queue).
bool ConnectFromToolBar(Window& window, FakeService& service, int timeoutMs = 5000);

// A shown window connected to a fake service, with helpers that wait for the GUI.
struct ConnectedWindow
{
    ConnectedWindow();

    // Sends a notification and waits until its row shows the text of its state.
    void download(int n, int wireState, float percent, const char* name = "Alps");
    void upload(int n, int wireState, float percent, const char* name = "Fjords");
    void waitForState(int n, const QString& expected);
    // Selects the cell and handles the click on it.
    void clickCell(int row, int column);

    WindowTestEnvironment environment;
    FakeService service;
    std::shared_ptr<RecordingDialogs::State> dialogs;
    std::unique_ptr<Window> window;
};

// Views of the window's widgets.
std::vector<int> EnabledToolBarEntries(Window& window);
QAction* ToolBarEntry(Window& window, int index);
QString StatusMessage(Window& window);
QString StatusToolTip(Window& window);
QTableView* TransferTable(Window& window);
QStandardItemModel* TransferModel(Window& window);
QProgressBar* ProgressBarAt(Window& window, int row);
QString CellText(Window& window, int row, int column);
int CellRole(Window& window, int row, int column, int role);
boost::uuids::uuid MakeUid(int n);
