/*
 * Implements the helpers the main window tests share. WindowTestEnvironment points the registry
 * files, the IPC folder and the working folder at a scratch folder for one test and puts them back
 * afterwards. RecordingDialogs answer from a State that the test also holds. ConnectedWindow
 * builds a window on MakeTestWindow and waits until it has reached the fake service. ModalAnswerer
 * polls every 10 ms for the active modal widget and applies its queued actions in order. WaitUntil
 * keeps the event loop running while a test waits, so queued notifications and dialogs are
 * handled.
 */
#include "window_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "packagedownloadservice/protocol/queues.h"
#include "packagedownloadservice/protocol/servermessages.h"
#include "platform/ipc_folder.h"

// The ipc folder is created before its path is written as IPCFolder. The environment variables
// then point at both ini files, so the code under test reads the scratch registry rather than the
// real one.
WindowTestEnvironment::WindowTestEnvironment()
{
    const boost::filesystem::path ipc = root() / "ipc";
    boost::filesystem::create_directories(ipc);
    writeHklm("IPCFolder=REG_SZ:" + ipc.string() + "\n");
    setenv("HV_REGISTRY_HKLM", (root() / "registry-machine.ini").c_str(), 1);
    setenv("HV_REGISTRY_HKCU", hkcuFile().c_str(), 1);
    hv::platform::SetIPCFolder(ipc.wstring());
    m_OldWorkingFolder = boost::filesystem::current_path();
    boost::filesystem::current_path(root());
}

void WindowTestEnvironment::writeHklm(const std::string& values) const
{
    // The stream opens without append, so each call replaces the whole machine file, section line
    // included.
    std::ofstream(root() / "registry-machine.ini")
        << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
        << values;
}

WindowTestEnvironment::~WindowTestEnvironment()
{
    // A quit without a running loop (the window's quit paths) leaves a flag that ends every
    // later dialog loop at once; running the application loop briefly clears it.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    // The working folder is restored in the body because the scratch member is destroyed only
    // after the body has run, and the process should not stay inside a deleted folder.
    boost::filesystem::current_path(m_OldWorkingFolder);
    unsetenv("HV_REGISTRY_HKLM");
    unsetenv("HV_REGISTRY_HKCU");
}

std::string WindowTestEnvironment::hkcuText() const
{
    std::ifstream file(hkcuFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WindowTestEnvironment::writeHkcu(const std::string& text) const
{
    std::ofstream(hkcuFile()) << text;
}

// When acceptSettings is false, the out parameters are left untouched, as a cancelled dialog would
// leave them.
bool RecordingDialogs::RunSettingsDialog(QWidget*, WindowSettings& settings, bool& reset)
{
    if (!m_State->acceptSettings)
        return false;
    settings = m_State->settings;
    reset = m_State->resetIgnoredOptions;
    return true;
}

// The hook runs inside the call, so a test can act while the information is counted as showing.
// The callback argument is ignored.
void RecordingDialogs::ShowPackageInformation(QWidget*,
                                              const PackageDownload::ClientPackageInformation& info,
                                              std::function<void(boost::uuids::uuid)>)
{
    ++m_State->packageInformationShown;
    m_State->lastPackageName = info.m_BasePackage.m_Name;
    if (m_State->whileShowingPackageInformation)
        m_State->whileShowingPackageInformation();
}

// A null state gets a fresh State, and the test then cannot read what the dialogs record.
std::unique_ptr<Window> MakeTestWindow(std::shared_ptr<RecordingDialogs::State> state)
{
    if (!state)
        state = std::make_shared<RecordingDialogs::State>();
    auto window = std::make_unique<Window>(std::make_unique<RecordingDialogs>(state));
    window->show();
    return window;
}

bool WaitForConnected(Window& window, int timeoutMs)
{
    return WaitUntil([&] { return StatusMessage(window) == "Connected"; }, timeoutMs);
}

bool ConnectFromToolBar(Window& window, FakeService& service, int timeoutMs)
{
    // Request 14 is counted before the trigger, so only a query sent by the new connection
    // satisfies the second wait.
    const int pathQueries = service.CountRequests(14);
    ToolBarEntry(window, 0)->trigger();
    return WaitForConnected(window, timeoutMs) &&
           WaitUntil([&] { return service.CountRequests(14) > pathQueries; });
}

// Members are built in declaration order: environment, service, dialogs, then window. The scratch
// registry and the fake service therefore exist before the window starts, and dialogs exists
// before it is passed on.
ConnectedWindow::ConnectedWindow()
    : dialogs(std::make_shared<RecordingDialogs::State>()), window(MakeTestWindow(dialogs))
{
    EXPECT_TRUE(service.WaitForRequest(14));
    EXPECT_TRUE(WaitForConnected(*window));
}

void ConnectedWindow::download(int n, int wireState, float percent, const char* name)
{
    ASSERT_TRUE(service.SendDownloadProgress(MakeUid(n), wireState, percent, name, 2048));
    // The wire state is one above the window's state, so wireState 3 expects downloadStateText(2).
    waitForState(n, Window::downloadStateText(wireState - 1));
}

void ConnectedWindow::upload(int n, int wireState, float percent, const char* name)
{
    ASSERT_TRUE(service.SendUploadProgress(MakeUid(n), wireState, percent, name, 4096));
    waitForState(n, Window::uploadStateText(wireState - 1));
}

void ConnectedWindow::waitForState(int n, const QString& expected)
{
    const QString uid = QString::fromStdString(boost::uuids::to_string(MakeUid(n)));
    // The row is looked up by its UID and not by its index because sorting moves rows. While no
    // row has the UID yet, the lambda returns false, so the wait also covers the row's creation.
    EXPECT_TRUE(WaitUntil([&] {
        QStandardItemModel* model = TransferModel(*window);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->item(row, 1)->data(UidRole).toString() == uid)
                return model->item(row, 4)->text() == expected;
        }
        return false;
    })) << n
        << " " << expected.toStdString();
}

void ConnectedWindow::clickCell(int row, int column)
{
    const QModelIndex index = TransferModel(*window)->index(row, column);
    TransferTable(*window)->setCurrentIndex(index);
    // The slot is invoked by name on this thread, after the cell has been made current.
    QMetaObject::invokeMethod(window.get(), "tableViewClicked", Q_ARG(QModelIndex, index));
}

ModalAnswerer::ModalAnswerer()
{
    // The timer keeps firing while a modal dialog runs its own event loop, which is what lets poll
    // answer it.
    connect(&m_Timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_Timer.start(10);
}

void ModalAnswerer::pressOnNextBox(QMessageBox::StandardButton button)
{
    // The action returns false for any other kind of modal widget, so it stays first in the queue
    // until a message box appears.
    m_Actions.push_back([this, button](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box)
            return false;
        m_Texts << box->text();
        box->button(button)->click();
        return true;
    });
}

void ModalAnswerer::tickAndAcceptNextBox()
{
    m_Actions.push_back([this](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A box without a check box does not match, so the action waits for one that has it.
        if (!box || !box->checkBox())
            return false;
        m_Texts << box->text();
        box->checkBox()->setChecked(true);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
}

void ModalAnswerer::enterTextInNextInput(const QString& text)
{
    m_Actions.push_back([text](QWidget* widget) {
        auto* input = qobject_cast<QInputDialog*>(widget);
        if (!input)
            return false;
        input->setTextValue(text);
        input->accept();
        return true;
    });
}

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || m_Actions.empty())
        return;
    // Only the front action is tried. An action is removed only once it has handled a dialog,
    // which keeps the actions in order.
    if (m_Actions.front()(modal))
        m_Actions.erase(m_Actions.begin());
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any events are processed, so a condition that already holds
    // returns at once. Timing out takes a little longer than timeoutMs, because each round can
    // spend up to 10 ms in processEvents plus a 1 ms sleep.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpEvents(int ms)
{
    // The condition never holds, so this always runs the loop for about ms and the false result is
    // dropped.
    WaitUntil([] { return false; }, ms);
}

ResponsivenessProbe::ResponsivenessProbe()
{
    m_Clock.start();
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_Clock.elapsed();
        // m_LastTick starts at 0, when the clock starts, so the first gap is measured from
        // construction.
        m_LongestGap = std::max(m_LongestGap, now - m_LastTick);
        m_LastTick = now;
    });
    m_Timer.start(10);
}

qint64 ResponsivenessProbe::longestGapMs() const
{
    // A gap still open counts too.
    return std::max(m_LongestGap, m_Clock.elapsed() - m_LastTick);
}

void FillServiceQueue()
{
    using namespace DAZodOravazore;
    auto queue =
        hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages, kServerQueueMessageSize);
    ServerMessageHeader header{};
    header.version = kProtocolVersion;
    header.type = static_cast<std::uint8_t>(ServerMessageType::RefreshPackageDirectory);
    // Header-only messages are sent at priority 0 until try_send fails, which means the queue is
    // full.
    while (queue->try_send(&header, sizeof(header), 0)) {
    }
}

std::vector<int> EnabledToolBarEntries(Window& window)
{
    std::vector<int> enabled;
    const QList<QAction*> entries = window.findChild<QToolBar*>("toolBar")->actions();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i]->isEnabled())
            enabled.push_back(i);
    }
    return enabled;
}

QAction* ToolBarEntry(Window& window, int index)
{
    return window.findChild<QToolBar*>("toolBar")->actions().at(index);
}

QString StatusMessage(Window& window)
{
    return window.findChild<QStatusBar*>("statusBar")->currentMessage();
}

QString StatusToolTip(Window& window)
{
    return window.findChild<QLabel*>("statusLabel")->toolTip();
}

QTableView* TransferTable(Window& window)
{
    return window.findChild<QTableView*>("transferTable");
}

QStandardItemModel* TransferModel(Window& window)
{
    return qobject_cast<QStandardItemModel*>(TransferTable(window)->model());
}

QProgressBar* ProgressBarAt(Window& window, int row)
{
    QTableView* table = TransferTable(window);
    // The bar is the index widget of column 3. A row without one gives null.
    return qobject_cast<QProgressBar*>(table->indexWidget(table->model()->index(row, 3)));
}

QString CellText(Window& window, int row, int column)
{
    return TransferModel(window)->index(row, column).data().toString();
}

int CellRole(Window& window, int row, int column, int role)
{
    return TransferModel(window)->index(row, column).data(role).toInt();
}

boost::uuids::uuid MakeUid(int n)
{
    boost::uuids::uuid uid{};
    uid.data[0] = 0x12;
    uid.data[14] = static_cast<std::uint8_t>(n >> 8);
    // n goes into the last two bytes, high byte first: for example, 258 gives data[14] = 1 and
    // data[15] = 2. Bits above 16 are dropped, so n from 0 to 65535 gives distinct UIDs.
    uid.data[15] = static_cast<std::uint8_t>(n);
    return uid;
}
