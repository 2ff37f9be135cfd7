// The upload window: the stored upload target, the protocol guess, the checks of OK and the
// package chosen by its metadata file.
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/dialogs/uploadpackagewindow.h"
#include "manager/dialogs/urlpatterns.h"
#include "manager/windowdialogs.h"
#include "manager/windowregistry.h"

namespace {

const char* const STORED_TARGET = "[SOFTWARE\\Brannoc Games\\Tallyrook\\UploadHosts\\1]\n";
const char* const UNKNOWN_PROTOCOL =
    "Warning: The URL's protocol is unknown! Please enter an FTP address (ftp://server/folder) "
    "or a Windows share (\\\\server\\share\\folder).";
const char* const INVALID_FTP =
    "Warning: Invalid URL syntax for the selected protocol!\n\nAn FTP address reads "
    "ftp://server/folder or ftps://server/folder, with no spaces.";
const char* const INVALID_SHARE =
    "Warning: Invalid URL syntax for the selected protocol!\n\nA Windows share reads "
    "\\\\server\\share\\folder, with no dots in the folder names.";

// A package folder with its metadata file; returns the file.
boost::filesystem::path MakePackage(const DialogTestEnvironment& environment)
{
    // The folder under the test root is what the window reports as the package path; the metadata
    // file inside it is only what the file dialog hands over.
    const boost::filesystem::path folder = environment.root() / "maps" / "Alps";
    boost::filesystem::create_directories(folder);
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before any dialog looks at it.
    std::ofstream((folder / "metadata.mrf").string()) << "mrf";
    return folder / "metadata.mrf";
}

// Members are built in declaration order, so the settings environment exists before the window is
// built and is destroyed after it; each test gets fresh ones.
struct UploadWindowTest : testing::Test
{
    DialogTestEnvironment environment;
    UploadPackageWindow window{WINDOW_SETTINGS_KEY};
    ModalScript script;

    // The script must hold the answer before OnBrowseForPackage runs, because that call opens a
    // modal file dialog that blocks until the script answers it with the path.
    void choosePackage()
    {
        script.chooseFile(QString::fromStdString(MakePackage(environment).string()));
        window.OnBrowseForPackage();
    }
    // Sets the text directly, with no key events; TypeInto below is used where the field must see
    // typed keys.
    void setUrl(const char* url) { Child<QLineEdit>(window, "txtURL")->setText(url); }
};

} // namespace

TEST(UrlPatterns, ProtocolPatternsAsWritten)
{
    struct Case
    {
        const char* url;
        bool ftp, http, share, uploadShare;
    };
    const Case cases[] = {
        {"ftp://host/maps", true, false, false, false},
        {"ftps://host/maps", true, false, false, false},
        {"ftp://host:21/maps", true, false, false, false},
        {"ftp://host.example.org/maps/", true, false, false, false},
        {"https://host:8080/maps", false, true, false, false},
        {"http://host/", false, true, false, false},
        {"ftp://", false, false, false, false},
        {"ftp://host/a b", false, false, false, false},
        {R"(\\server\share\maps)", false, false, true, true},
        {R"(\\server\share$)", false, false, true, true},
        {R"(\\server.lan\share)", false, false, false, true},
        {R"(\\server\share\maps.old)", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(QRegExp(UrlPatterns::FTP).exactMatch(c.url), c.ftp);
        EXPECT_EQ(QRegExp(UrlPatterns::HTTP).exactMatch(c.url), c.http);
        EXPECT_EQ(QRegExp(UrlPatterns::SHARE).exactMatch(c.url), c.share);
        EXPECT_EQ(QRegExp(UrlPatterns::UPLOAD_SHARE).exactMatch(c.url), c.uploadShare);
    }
}

// With empty settings, show() leaves the form blank with the protocol "Unknown" and writes the
// stored-target section, but no url= value.
TEST_F(UploadWindowTest, FirstUseShowsAnEmptyFormAndCreatesTheKey)
{
    window.show();
    EXPECT_EQ(Child<QLineEdit>(window, "txtURL")->text(), "");
    EXPECT_EQ(Child<QComboBox>(window, "cmboProtocol")->currentText(), "Unknown");
    EXPECT_EQ(environment.hkcuText().find(STORED_TARGET) != std::string::npos, true);
    EXPECT_EQ(environment.hkcuText().find("url="), std::string::npos);
    EXPECT_EQ(window.windowTitle(), "Upload Mappackage");
}

TEST_F(UploadWindowTest, AcceptedTargetIsStoredAndOfferedAgain)
{
    window.show();
    choosePackage();
    // The combo's indexes are used throughout as 0 Unknown, 1 FTP and 2 SMB, matching the texts
    // checked below.
    Child<QComboBox>(window, "cmboProtocol")->setCurrentIndex(1);
    setUrl("ftp://host:21/maps");
    Child<QLineEdit>(window, "txtUsername")->setText("anna");
    Child<QLineEdit>(window, "txtPassword")->setText("s3cret");
    Child<QCheckBox>(window, "chkUseSSL")->setChecked(true);
    const std::string certificate = (environment.root() / "bundle.pem").string();
    std::ofstream(certificate) << "pem";
    // The certificate is chosen through a second scripted file dialog; the label then shows the
    // full path.
    script.chooseFile(QString::fromStdString(certificate));
    window.OnBrowseForCertificate();
    EXPECT_EQ(Child<QLabel>(window, "lblCertificate")->text().toStdString(), certificate);
    window.OnOK();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    // An accepted OK shows no message box at all.
    EXPECT_TRUE(script.boxes().empty());
    const UploadConfiguration::ServerInfo& info = window.serverInfo();
    EXPECT_EQ(info.m_PackagePath, environment.root() / "maps" / "Alps");
    EXPECT_EQ(info.m_Url, "ftp://host:21/maps");
    EXPECT_EQ(info.m_Username, "anna");
    EXPECT_EQ(info.m_Password, "s3cret");
    EXPECT_TRUE(info.m_UseSSL);
    // chkVerifySSL is never checked here, so it is stored as 0 beside useSSL 1.
    EXPECT_FALSE(info.m_VerifyPeer);
    EXPECT_EQ(info.m_CertificatePath.string(), certificate);
    // The settings text must match exactly, with values in the order url, username, password,
    // useSSL, verifyPeer, certificatePath; the password is stored as the same plain text.
    EXPECT_EQ(environment.hkcuText(),
              std::string(STORED_TARGET) +
                  "url=REG_SZ:ftp://host:21/maps\nusername=REG_SZ:anna\n"
                  "password=REG_SZ:s3cret\nuseSSL=REG_DWORD:1\nverifyPeer=REG_DWORD:0\n"
                  "certificatePath=REG_SZ:" +
                  certificate + "\n");

    // A new window (a new start of the program) fills the form; the package is chosen again.
    UploadPackageWindow again(WINDOW_SETTINGS_KEY);
    // A new window reads the stored values on show() and chooses FTP from the stored address; the
    // package is not stored, so it stays unset.
    again.show();
    EXPECT_EQ(Child<QLineEdit>(again, "txtURL")->text(), "ftp://host:21/maps");
    EXPECT_EQ(Child<QLineEdit>(again, "txtUsername")->text(), "anna");
    EXPECT_EQ(Child<QLineEdit>(again, "txtPassword")->text(), "s3cret");
    EXPECT_TRUE(Child<QCheckBox>(again, "chkUseSSL")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(again, "chkVerifySSL")->isChecked());
    EXPECT_EQ(Child<QLabel>(again, "lblCertificate")->text().toStdString(), certificate);
    EXPECT_EQ(Child<QComboBox>(again, "cmboProtocol")->currentText(), "FTP");
    // The box answer is queued before OnOK, since the error box is modal and would block
    // otherwise.
    script.pressOnBox(QMessageBox::Ok);
    again.OnOK();
    EXPECT_EQ(script.boxes(),
              QStringList("Error: Please specify the path to the package to upload!"));
    EXPECT_TRUE(again.isVisible());
}

TEST_F(UploadWindowTest, StoredAddressSelectsTheProtocol)
{
    // The first stored address matches only UPLOAD_SHARE, not SHARE, yet still selects SMB; an
    // http address selects "Unknown".
    const std::pair<const char*, const char*> cases[] = {
        {R"(\\server.lan\share)", "SMB"},
        {"ftps://host/maps", "FTP"},
        {"http://host/maps", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The settings file is rewritten before each show() of the same window, so every show()
        // reads the stored values anew; verifyPeer 7 is non-zero and must check chkVerifySSL.
        std::ofstream((environment.root() / "registry-user.ini").string())
            << STORED_TARGET << "url=REG_SZ:" << c.first
            << "\nusername=REG_SZ:\npassword=REG_SZ:\nuseSSL=REG_DWORD:0\nverifyPeer=REG_DWORD:"
               "7\ncertificatePath=REG_SZ:\n";
        window.show();
        EXPECT_EQ(Child<QComboBox>(window, "cmboProtocol")->currentText(), c.second);
        EXPECT_TRUE(Child<QCheckBox>(window, "chkVerifySSL")->isChecked());
        // The stored address counts as acceptable input in every case, the http one included.
        EXPECT_TRUE(Child<QLineEdit>(window, "txtURL")->hasAcceptableInput());
        window.hide();
    }
}

// The order of checks is shown by the cases: a missing package wins over a valid address, and an
// empty address under FTP is refused as bad syntax; only under "Unknown" does an empty address
// give the empty-URL error.
TEST_F(UploadWindowTest, OkChecksPackageThenSyntaxThenEmptyUrl)
{
    struct Case
    {
        bool package;
        int protocol;
        const char* url;
        const char* box; // nullptr: accepted
    };
    const Case cases[] = {
        {false, 1, "ftp://host/maps", "Error: Please specify the path to the package to upload!"},
        {true, 1, "", INVALID_FTP},
        {true, 1, "http://host/", INVALID_FTP},
        {true, 2, R"(\\server\share\maps.old)", INVALID_SHARE},
        {true, 2, "ftp://host/maps", nullptr}, // the protocol follows the address
        {true, 0, "", "Error: Please specify the URL where to upload!"},
        {true, 0, "http://anything", UNKNOWN_PROTOCOL},
        {true, 2, R"(\\server.lan\share\maps)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Resetting the result keeps an Accepted left by the previous case from passing this one.
        window.setResult(QDialog::Rejected);
        window.show();
        if (c.package)
            choosePackage();
        Child<QComboBox>(window, "cmboProtocol")->setCurrentIndex(c.protocol);
        setUrl(c.url);
        // The script's list of boxes grows over all cases, so only the growth during this OK is
        // checked.
        const int boxesBefore = script.boxes().size();
        if (c.box != nullptr)
            script.pressOnBox(QMessageBox::Ok);
        window.OnOK();
        if (c.box != nullptr) {
            ASSERT_EQ(script.boxes().size(), boxesBefore + 1);
            EXPECT_EQ(script.boxes().back(), c.box);
            EXPECT_TRUE(window.isVisible());
        } else {
            EXPECT_EQ(script.boxes().size(), boxesBefore);
            EXPECT_EQ(window.result(), QDialog::Accepted);
            EXPECT_FALSE(window.isVisible());
        }
        // Cancel hides the window and forgets the package, so every case starts from the same
        // state.
        window.OnCancel();
    }
}

// Under "Unknown" the address must show its protocol, which is then selected and checked.
TEST_F(UploadWindowTest, UnknownProtocolTakesTheAddressesProtocolOrRefusesIt)
{
    struct Case
    {
        const char* url;
        const char* box; // nullptr: accepted
        const char* protocol;
    };
    const Case cases[] = {
        {"gopher://bad host/with space", UNKNOWN_PROTOCOL, "Unknown"},
        {"https://host/maps", UNKNOWN_PROTOCOL, "Unknown"},
        {"dummy://local", UNKNOWN_PROTOCOL, "Unknown"},
        {"host/maps", UNKNOWN_PROTOCOL, "Unknown"},
        {"ftp://bad host/with space", INVALID_FTP, "FTP"},
        {R"(\\server\share\maps.old)", INVALID_SHARE, "SMB"},
        {"ftp://host:21/maps", nullptr, "FTP"},
        {"ftps://host/maps", nullptr, "FTP"},
        {R"(\\server.lan\share\maps)", nullptr, "SMB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        window.setResult(QDialog::Rejected);
        window.show();
        choosePackage();
        Child<QComboBox>(window, "cmboProtocol")->setCurrentIndex(0);
        setUrl(c.url);
        const int boxesBefore = script.boxes().size();
        if (c.box != nullptr)
            script.pressOnBox(QMessageBox::Ok);
        window.OnOK();
        // The combo shows the protocol read from the address even when OK is refused; an address
        // with no known protocol leaves "Unknown".
        EXPECT_EQ(Child<QComboBox>(window, "cmboProtocol")->currentText(), c.protocol);
        if (c.box != nullptr) {
            ASSERT_EQ(script.boxes().size(), boxesBefore + 1);
            EXPECT_EQ(script.boxes().back(), c.box);
            EXPECT_TRUE(window.isVisible());
            // A refused OK writes no address to the settings.
            EXPECT_EQ(environment.hkcuText().find("url="), std::string::npos);
        } else {
            EXPECT_EQ(script.boxes().size(), boxesBefore);
            EXPECT_EQ(window.result(), QDialog::Accepted);
            // The accepted address is handed over exactly as entered.
            EXPECT_EQ(window.serverInfo().m_Url, c.url);
        }
        window.OnCancel();
    }
}

namespace {

// Press and release are both delivered synchronously with sendEvent, so the widget has handled the
// key when this returns.
void PressKey(QWidget* target, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Types the text into the field as keys, after selecting what it holds.
void TypeInto(QLineEdit* field, const QString& text)
{
    // Focus and select-all make the first key replace the stored text instead of appending to it.
    field->setFocus();
    field->selectAll();
    // Each character's text is carried in the event; any character other than a backslash is sent
    // with the key code Key_A.
    for (const QChar c : text)
        PressKey(field, c == '\\' ? Qt::Key_Backslash : Qt::Key_A, QString(c));
}

bool WaitHidden(QWidget& window)
{
    // Polls at most 300 times with 10 ms of event pumping each, roughly three seconds, because
    // Enter closes the dialog through the event loop.
    for (int i = 0; i < 300 && window.isVisible(); ++i)
        PumpEvents(10);
    return !window.isVisible();
}

} // namespace

// Enter in any field is OK's, never Browse's; OK hands over the address the field shows.
TEST_F(UploadWindowTest, EnterInAFieldAcceptsTheDialog)
{
    bool fileDialogShown = false;
    std::ofstream((environment.root() / "registry-user.ini").string())
        << STORED_TARGET
        << "url=REG_SZ:ftp://host/maps\nusername=REG_SZ:\npassword=REG_SZ:\nuseSSL=REG_DWORD:0\n"
           "verifyPeer=REG_DWORD:0\ncertificatePath=REG_SZ:\n";
    // A file dialog that opens (Browse pressed by Enter) is noted and closed.
    QTimer watch;
    // If Enter were to press a Browse button, the file dialog it opens is noted and rejected, so
    // the test fails instead of hanging.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fileDialogShown = true;
            files->reject();
        }
    });
    watch.start(10);
    // OK is the default button and no other button is auto-default, so Enter in a line edit goes
    // to OK.
    EXPECT_TRUE(Child<QPushButton>(window, "pbOK")->isDefault());
    for (const char* name : {"pbBrowsePackage", "pbBrowseCertificate", "pbCancel"})
        EXPECT_FALSE(Child<QPushButton>(window, name)->autoDefault()) << name;
    for (const char* field : {"txtURL", "txtPassword"}) {
        SCOPED_TRACE(field);
        window.setResult(QDialog::Rejected);
        window.show();
        // The watcher is stopped while the package is chosen, so that file dialog is answered by
        // the script and not counted as one opened by Enter.
        watch.stop();
        choosePackage();
        watch.start(10);
        Child<QLineEdit>(window, field)->setFocus();
        // Return carries "\r" as its text, as a real key press would.
        PressKey(Child<QLineEdit>(window, field), Qt::Key_Return, "\r");
        EXPECT_TRUE(WaitHidden(window));
        EXPECT_EQ(window.result(), QDialog::Accepted);
        EXPECT_FALSE(fileDialogShown);
        // Enter hands over the stored address that the field shows.
        EXPECT_EQ(window.serverInfo().m_Url, "ftp://host/maps");
    }
}

// An address of the other protocol can be typed over the stored one; the protocol follows it
// and OK hands over exactly what the field shows.
TEST_F(UploadWindowTest, AnAddressOfTheOtherProtocolCanBeTyped)
{
    struct Case
    {
        const char* stored;
        const char* typed;
        const char* protocol;
    };
    // The first two cases switch between share and FTP addresses; the third keeps the protocol and
    // only changes the address.
    const Case cases[] = {
        {"ftp://host/maps", R"(\\server.lan\share\maps)", "SMB"},
        {R"(\\server\share)", "ftps://host/maps", "FTP"},
        {"ftp://host/maps", "ftp://other/uploads", "FTP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::ofstream((environment.root() / "registry-user.ini").string())
            << STORED_TARGET << "url=REG_SZ:" << c.stored
            << "\nusername=REG_SZ:\npassword=REG_SZ:\nuseSSL=REG_DWORD:0\nverifyPeer=REG_DWORD:"
               "0\ncertificatePath=REG_SZ:\n";
        window.setResult(QDialog::Rejected);
        window.show();
        choosePackage();
        QLineEdit* url = Child<QLineEdit>(window, "txtURL");
        // Typed keys, not setText, so the field reacts as it does to a user; the protocol must
        // follow before OK is pressed.
        TypeInto(url, c.typed);
        EXPECT_EQ(url->text(), c.typed);
        EXPECT_EQ(Child<QComboBox>(window, "cmboProtocol")->currentText(), c.protocol);
        window.OnOK();
        EXPECT_EQ(window.result(), QDialog::Accepted);
        EXPECT_EQ(window.serverInfo().m_Url, c.typed);
        // No box may appear, so the typed address passed the check for the protocol it selected.
        EXPECT_TRUE(script.boxes().empty());
        window.hide();
    }
}

TEST_F(UploadWindowTest, ThePasswordIsNotShown)
{
    window.show();
    // The password field uses password echo mode.
    EXPECT_EQ(Child<QLineEdit>(window, "txtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(UploadWindowTest, ShowsTheChosenPackage)
{
    const char* const none = "No package chosen";
    window.show();
    const QLabel* package = Child<QLabel>(window, "lblPackage");
    // ASSERT here because the pointer is used again after the window is hidden and shown.
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->text(), none);
    choosePackage();
    EXPECT_EQ(package->text().toStdString(), (environment.root() / "maps" / "Alps").string());
    // Every upload chooses its package again.
    window.OnCancel();
    window.show();
    EXPECT_EQ(package->text(), none);
    choosePackage();
    // Index 2 selects SMB to match the share address, so OK is accepted without a box.
    Child<QComboBox>(window, "cmboProtocol")->setCurrentIndex(2);
    setUrl(R"(\\server\share)");
    window.OnOK();
    ASSERT_EQ(window.result(), QDialog::Accepted);
    // After an accepted OK, showing again clears the package just as after Cancel.
    window.show();
    EXPECT_EQ(package->text(), none);
}

TEST_F(UploadWindowTest, CancelForgetsTheChosenPackage)
{
    window.show();
    choosePackage();
    // The package path is set as soon as the file is chosen, before OK.
    EXPECT_EQ(window.serverInfo().m_PackagePath, environment.root() / "maps" / "Alps");
    window.OnCancel();
    EXPECT_EQ(window.result(), QDialog::Rejected);
    // Cancel both rejects the dialog and clears the package path it would hand over.
    EXPECT_TRUE(window.serverInfo().m_PackagePath.empty());
}

TEST(UploadWindowDialogs, AcceptedWindowHandsOverTheTarget)
{
    DialogTestEnvironment environment;
    // The stored package folder in the machine settings becomes the file dialog's start folder,
    // checked below.
    environment.writeHklm("[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\nMapPackagePath=REG_SZ:" +
                          (environment.root() / "maps").string() + "\n");
    const boost::filesystem::path package = MakePackage(environment);
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    ModalScript script;
    QWidget* shown = nullptr;
    // The first modal is the upload window itself; it is recorded and its Browse button pressed
    // after the window is shown.
    script.then([&shown](QWidget* modal) {
        shown = modal;
        PressLater(Child<QPushButton>(*modal, "pbBrowsePackage"));
        return true;
    });
    script.chooseFile(QString::fromStdString(package.string()));
    // This step returns false for a file dialog and otherwise fills a share address and presses
    // OK.
    script.then([](QWidget* modal) {
        if (qobject_cast<QFileDialog*>(modal) != nullptr)
            return false;
        Child<QLineEdit>(*modal, "txtURL")->setText(R"(\\server\share)");
        PressLater(Child<QPushButton>(*modal, "pbOK"));
        return true;
    });
    UploadConfiguration::ServerInfo info;
    // RunUploadWindow returns true on OK and fills info from the window.
    ASSERT_TRUE(dialogs->RunUploadWindow(&window, info));
    ASSERT_FALSE(script.fileDialogFolders().empty());
    EXPECT_EQ(script.fileDialogFolders().front().toStdString(),
              (environment.root() / "maps").string());
    EXPECT_EQ(info.m_PackagePath, package.parent_path());
    EXPECT_EQ(info.m_Url, R"(\\server\share)");
    ASSERT_NE(shown, nullptr);
    // The window is shown without a parent and without the context-help button.
    EXPECT_EQ(shown->parentWidget(), nullptr);
    EXPECT_FALSE(shown->windowFlags() & Qt::WindowContextHelpButtonHint);

    // The same window comes again, without the package of the last upload.
    QWidget* again = nullptr;
    // The second run is cancelled; it must return false and show the same widget as the first run.
    script.then([&again](QWidget* modal) {
        again = modal;
        PressLater(Child<QPushButton>(*modal, "pbCancel"));
        return true;
    });
    EXPECT_FALSE(dialogs->RunUploadWindow(&window, info));
    EXPECT_EQ(again, shown);
}
