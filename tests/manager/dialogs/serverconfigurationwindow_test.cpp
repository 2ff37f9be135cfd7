// The server configuration window: the list read from "config.xml", the form, the buttons and
// what OK, Import and Export write.
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTimer>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/dialogs/serverconfigurationwindow.h"
#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "manager/windowdialogs.h"

namespace {

// The full discard question as script.boxes() records it, title and text joined by ": " as the
// other recorded boxes show; it is compared whole, so any change to the window's wording must be
// made here too.
const QString UNSAVED_CHANGES =
    "Unsaved changes: Unsaved changes exist! Do you want to discard them?\n\nIf not, press 'No' "
    "and then 'Apply' to submit them before continuing!";
// Shown when Apply or OK meets a URL that the chosen protocol does not accept;
// UrlMustSuitTheChosenProtocol expects it twice.
const QString INVALID_URL = "Warning: Invalid URL syntax for the selected protocol!";

// Every field is filled and most are derived from the name, so after a round trip through the file
// a test can tell which server a value came from: for "Alpha" the description becomes "Alpha
// description" and the certificate path "/etc/ssl/Alpha.pem".
ServerRecord Server(const std::string& name, const std::string& url)
{
    ServerRecord server;
    server.m_Name = name;
    server.m_Url = url;
    server.m_Description = name + " description";
    server.m_Username = "user";
    server.m_Password = "pass";
    server.m_SSL = true;
    server.m_CertificatePath = "/etc/ssl/" + name + ".pem";
    return server;
}

// Keeps the file's order, so one EXPECT_EQ checks both the names and the order in which they were
// written.
std::vector<std::string> Names(const std::vector<ServerRecord>& servers)
{
    std::vector<std::string> names;
    for (const ServerRecord& server : servers)
        names.push_back(server.m_Name);
    return names;
}

// Members are built in declaration order, so environment exists before configuration takes its
// root; each test thus gets its own "config.xml". The window is built once per test and reads that
// file only when show() is called.
struct ServerConfigurationWindowTest : testing::Test
{
    DialogTestEnvironment environment;
    boost::filesystem::path configuration = environment.root() / "config.xml";
    ServerConfigurationWindow window{nullptr};
    ModalScript script;

    // Replaces the whole file; tests call this before show() so that the window reads the new
    // content.
    void writeConfiguration(const std::vector<ServerRecord>& servers,
                            const DirectorySettings& directories = {})
    {
        SaveServerConfiguration(PathToText(configuration), servers, directories);
    }
    // Reads the file as the window left it; the folder settings are copied out only when the
    // caller passes a pointer for them.
    std::vector<ServerRecord> readConfiguration(DirectorySettings* directories = nullptr)
    {
        std::vector<ServerRecord> servers;
        DirectorySettings read;
        LoadServerConfiguration(PathToText(configuration), servers, read);
        if (directories != nullptr)
            *directories = read;
        return servers;
    }
    void show()
    {
        // Hiding first makes the show below a real show even when the window is already visible,
        // so the loops that call show() once per case reload the file just written instead of
        // keeping the previous list.
        window.setConfigurationPath(configuration);
        window.hide();
        window.show();
    }
    QListView* list() { return Child<QListView>(window, "lvServers"); }
    QAbstractItemModel* model() { return list()->model(); }
    // Takes column 0 of each row, top to bottom; other columns hold further fields, and the tests
    // read the URL from column 2.
    QStringList listNames()
    {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row)
            names << model()->index(row, 0).data().toString();
        return names;
    }
    // A click on a row of the list, as the user makes it.
    void clickRow(int row)
    {
        const QModelIndex index = model()->index(row, 0);
        list()->setCurrentIndex(index);
        // The current index alone already reloads the form (see TheFormFollowsTheListsCurrentRow);
        // the slot is called as well, as the list's click signal would call it.
        window.OnServerSelected(index);
    }
    QLineEdit* edit(const char* name) { return Child<QLineEdit>(window, name); }
    QString protocol() { return Child<QComboBox>(window, "cmboProtocol")->currentText(); }
    // The flags come in the order of the names: New, Delete, Up, Down, Import, Export, Apply; an
    // empty list leaves only New enabled.
    std::vector<bool> enabledButtons()
    {
        std::vector<bool> enabled;
        for (const char* name :
             {"pbNew", "pbDelete", "pbUp", "pbDown", "pbImport", "pbExport", "pbApply"})
            enabled.push_back(Child<QPushButton>(window, name)->isEnabled());
        return enabled;
    }
};

} // namespace

TEST_F(ServerConfigurationWindowTest, ShowReadsTheFileAndGuessesTheProtocol)
{
    // The protocol is derived from the URL's form: a backslash share path gives SMB, ftp and ftps
    // give FTP, https with a port gives HTTP, and a share path whose host has a dot gives Unknown;
    // each URL must still pass the field's validator.
    const std::pair<const char*, const char*> cases[] = {
        {R"(\\server\share\maps)", "SMB"},  {"ftps://host/maps", "FTP"},
        {"https://host:8080/maps", "HTTP"}, {R"(\\server.lan\share)", "Unknown"},
        {"ftp://host:21/maps", "FTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeConfiguration({Server("Alpha", c.first), Server("Beta", "ftp://beta/maps")});
        show();
        EXPECT_EQ(listNames(), QStringList({"Alpha", "Beta"}));
        EXPECT_EQ(edit("txtURL")->text(), c.first);
        EXPECT_EQ(protocol(), c.second);
        EXPECT_TRUE(edit("txtURL")->hasAcceptableInput());
    }
    // After the loop the form shows Alpha from the last file written; Server() sets no peer
    // verification, and that box is expected unchecked.
    EXPECT_EQ(edit("txtName")->text(), "Alpha");
    EXPECT_EQ(Child<QTextEdit>(window, "txtDescription")->toPlainText(), "Alpha description");
    EXPECT_EQ(edit("txtCertificatePath")->text(), "/etc/ssl/Alpha.pem");
    EXPECT_TRUE(Child<QCheckBox>(window, "chkUseSSL")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(window, "chkVerifyPeer")->isChecked());
    EXPECT_EQ(window.windowTitle(), "Server Configuration");
}

TEST_F(ServerConfigurationWindowTest, MoveUpReordersAndOkWritesWithTheFolders)
{
    DirectorySettings directories;
    directories.m_TempFolder = "/var/tmp/maps";
    directories.m_PersistedJobsFolder = "/var/lib/jobs";
    writeConfiguration({Server("A", "ftp://a/"), Server("B", "ftp://b/"), Server("C", "ftp://c/")},
                       directories);
    show();
    // Moving the top row up changes nothing.
    window.OnMoveServerUp(); // the first server stays first
    EXPECT_EQ(listNames(), QStringList({"A", "B", "C"}));
    clickRow(1);
    window.OnMoveServerUp();
    EXPECT_EQ(listNames(), QStringList({"B", "A", "C"}));
    // The selection follows the moved server to row 0, and Up is disabled there because row 0
    // cannot rise.
    EXPECT_EQ(list()->selectionModel()->selectedIndexes().first().row(), 0);
    EXPECT_FALSE(Child<QPushButton>(window, "pbUp")->isEnabled());
    // On the last row Down is disabled; calling the slot anyway leaves the order as it is.
    clickRow(2);
    EXPECT_FALSE(Child<QPushButton>(window, "pbDown")->isEnabled());
    window.OnMoveServerDown(); // the last server stays last
    EXPECT_EQ(listNames(), QStringList({"B", "A", "C"}));
    // OK writes the list in its new order with the fields read from the file, and writes back the
    // folder settings that came with it.
    window.OnOK();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    DirectorySettings written;
    const std::vector<ServerRecord> servers = readConfiguration(&written);
    EXPECT_EQ(Names(servers), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(servers[0].m_Password, "pass");
    EXPECT_TRUE(servers[0].m_SSL);
    EXPECT_EQ(written.m_TempFolder, directories.m_TempFolder);
    EXPECT_EQ(written.m_PersistedJobsFolder, directories.m_PersistedJobsFolder);
}

TEST_F(ServerConfigurationWindowTest, TheFormFollowsTheServerItMoves)
{
    writeConfiguration({Server("A", "ftp://a/"), Server("B", "ftp://b/")});
    show();
    clickRow(1);
    // After the move B stands in row 0 while the form still holds B, so Apply must write into row
    // 0, not into row 1 where the form was loaded from.
    window.OnMoveServerUp();
    // Still the form of B, which Apply now changes where it stands.
    edit("txtName")->setText("B renamed");
    window.OnApply();
    EXPECT_EQ(listNames(), QStringList({"B renamed", "A"}));
    // The rename was applied, so OK finds no unsaved edit and asks nothing.
    window.OnOK();
    EXPECT_TRUE(script.boxes().empty());
    EXPECT_EQ(Names(readConfiguration()), (std::vector<std::string>{"B renamed", "A"}));
}

TEST_F(ServerConfigurationWindowTest, NewServerAsksAboutUnsavedEdits)
{
    writeConfiguration({Server("A", "ftp://a/")});
    show();
    // An edit that is not yet applied: New must ask before dropping it.
    edit("txtURL")->setText("ftp://changed/");
    // No keeps the edit in the form and adds no row.
    script.pressOnBox(QMessageBox::No);
    window.OnNewServer();
    EXPECT_EQ(script.boxes(), QStringList{UNSAVED_CHANGES});
    EXPECT_EQ(listNames(), QStringList({"A"}));
    EXPECT_EQ(edit("txtURL")->text(), "ftp://changed/");

    // Yes discards the edit, appends an empty "New Server" row and selects it; row 0 keeps its
    // stored URL.
    script.pressOnBox(QMessageBox::Yes);
    window.OnNewServer();
    EXPECT_EQ(listNames(), QStringList({"A", "New Server"}));
    EXPECT_EQ(list()->currentIndex().row(), 1);
    EXPECT_EQ(edit("txtName")->text(), "New Server");
    EXPECT_EQ(edit("txtURL")->text(), "");
    EXPECT_FALSE(Child<QCheckBox>(window, "chkUseSSL")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(window, "chkVerifyPeer")->isChecked());
    // The discarded edit never reached the list.
    EXPECT_EQ(model()->index(0, 2).data().toString(), "ftp://a/");
}

TEST_F(ServerConfigurationWindowTest, DeletingEveryServerLeavesOnlyNewAndOkWritesNothing)
{
    writeConfiguration({Server("A", "ftp://a/")});
    // The file's bytes are read before any action, so the end can check that OK left them exactly
    // as they were.
    const std::string before = [this] {
        std::ifstream file(configuration.string());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    show();
    // The first No cancels the delete; the second delete is confirmed, so the same question
    // appears twice.
    script.pressOnBox(QMessageBox::No);
    window.OnDeleteServer();
    EXPECT_EQ(listNames(), QStringList({"A"}));
    script.pressOnBox(QMessageBox::Yes);
    window.OnDeleteServer();
    EXPECT_EQ(script.boxes(), QStringList({"Are you sure?: Really delete configuration?",
                                           "Are you sure?: Really delete configuration?"}));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(enabledButtons(),
              (std::vector<bool>{true, false, false, false, false, false, false}));
    // With no servers left, OK writes nothing and the dialog ends as Rejected.
    window.OnOK();
    EXPECT_EQ(window.result(), QDialog::Rejected);
    std::ifstream file(configuration.string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), before);
}

TEST_F(ServerConfigurationWindowTest, UrlMustSuitTheChosenProtocol)
{
    writeConfiguration({Server("A", "http://host/")});
    show();
    EXPECT_EQ(protocol(), "HTTP");
    // An HTTP URL is kept as it is while FTP is chosen, so it no longer suits the protocol.
    Child<QComboBox>(window, "cmboProtocol")->setCurrentText("FTP");
    EXPECT_EQ(edit("txtURL")->text(), "http://host/");
    edit("txtName")->setText("Renamed");
    script.pressOnBox(QMessageBox::Ok);
    window.OnApply();
    script.pressOnBox(QMessageBox::Yes); // discard the edits: OK then checks the URL
    script.pressOnBox(QMessageBox::Ok);
    window.OnOK();
    EXPECT_EQ(script.boxes(), QStringList({INVALID_URL, UNSAVED_CHANGES, INVALID_URL}));
    EXPECT_EQ(listNames(), QStringList({"A"}));
    EXPECT_TRUE(window.isVisible());

    // "Unknown" accepts any text, the empty one too.
    Child<QComboBox>(window, "cmboProtocol")->setCurrentIndex(0);
    // Index 0 is "Unknown", which accepts the empty URL, and Apply stores it in column 2.
    edit("txtURL")->setText("");
    window.OnApply();
    EXPECT_EQ(model()->index(0, 2).data().toString(), "");
}

TEST_F(ServerConfigurationWindowTest, ImportAppendsAndExportWritesTheCurrentServer)
{
    writeConfiguration({Server("A", "ftp://a/")});
    const boost::filesystem::path wrong = environment.root() / "wrong.xml";
    const boost::filesystem::path definition = environment.root() / "definition.xml";
    const boost::filesystem::path exported = environment.root() / "exported.xml";
    // The copy is a whole configuration file, not a server definition, so importing it fails with
    // the root element error and adds nothing.
    boost::filesystem::copy_file(configuration, wrong);
    ExportServerDefinition(PathToText(definition), Server("Imported", R"(\\host\share)"));
    show();

    script.chooseFile(PathToText(wrong));
    script.pressOnBox(QMessageBox::Ok);
    window.OnImportServer();
    EXPECT_EQ(script.boxes(), QStringList{"Error: Unexpected root element!"});
    EXPECT_EQ(listNames(), QStringList({"A"}));

    script.chooseFile(PathToText(definition));
    // The imported server is appended at the end, while the current row stays on row 0.
    window.OnImportServer();
    EXPECT_EQ(listNames(), QStringList({"A", "Imported"}));
    EXPECT_EQ(list()->currentIndex().row(), 0);

    // Export writes the server of the current row; reading the file back shows row 1's fields, and
    // pending() being 0 shows that every queued answer was used.
    clickRow(1);
    script.chooseFile(PathToText(exported));
    window.OnExportServer();
    const ServerRecord back = ImportServerDefinition(PathToText(exported));
    EXPECT_EQ(back.m_Name, "Imported");
    EXPECT_EQ(back.m_Url, R"(\\host\share)");
    EXPECT_EQ(back.m_CertificatePath, "/etc/ssl/Imported.pem");
    EXPECT_TRUE(back.m_SSL);
    EXPECT_EQ(script.pending(), 0);
}

TEST_F(ServerConfigurationWindowTest, FailedSaveShowsTheMessageAndRejects)
{
    writeConfiguration({Server("A", "ftp://a/")});
    show();
    // The folder does not exist, so saving fails: the error is shown, then the dialog closes as
    // Rejected.
    window.setConfigurationPath(environment.root() / "missing" / "config.xml");
    script.pressOnBox(QMessageBox::Ok);
    window.OnOK();
    EXPECT_EQ(script.boxes(), QStringList{"Error: Could not open output file for writing!"});
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_FALSE(window.isVisible());
}

TEST(ServerConfigurationDialogs, WindowIsReusedWithTheLatestPath)
{
    DialogTestEnvironment environment;
    const boost::filesystem::path first = environment.root() / "first.xml";
    const boost::filesystem::path second = environment.root() / "second.xml";
    SaveServerConfiguration(PathToText(first), {Server("First", "ftp://first/")}, {});
    SaveServerConfiguration(PathToText(second), {Server("Second", "ftp://second/")}, {});
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    ModalScript script;
    std::vector<QWidget*> shown;
    QStringList names;
    // Records which widget was shown and the name in its form, then presses OK so that the run
    // returns true.
    const auto pressOk = [&](QWidget* modal) {
        shown.push_back(modal);
        names << Child<QLineEdit>(*modal, "txtName")->text();
        PressLater(Child<QPushButton>(*modal, "pbOK"));
        return true;
    };
    script.then(pressOk);
    EXPECT_TRUE(dialogs->RunServerConfigurationWindow(&window, first.wstring()));
    script.then(pressOk);
    EXPECT_TRUE(dialogs->RunServerConfigurationWindow(&window, second.wstring()));
    EXPECT_EQ(names, QStringList({"First", "Second"}));
    ASSERT_EQ(shown.size(), 2u);
    // Both runs show the same window object, parented to the given widget, and each run reads the
    // path passed to that run.
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0]->parentWidget(), &window);
    EXPECT_FALSE(shown[0]->windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(ServerConfigurationWindowTest, DeleteAndExportActOnTheServerJustMoved)
{
    // Case one moves C from row 2 up, case two moves A from row 0 down; in both, export and delete
    // must act on the moved server where it now stands.
    const struct
    {
        int row;
        bool up;
        QStringList order;
    } cases[] = {{2, true, {"A", "C", "B"}}, {0, false, {"B", "A", "C"}}};
    for (const auto& c : cases) {
        const QString moved = QStringList({"A", "B", "C"})[c.row];
        SCOPED_TRACE(moved.toStdString());
        writeConfiguration(
            {Server("A", "ftp://a/"), Server("B", "ftp://b/"), Server("C", "ftp://c/")});
        show();
        clickRow(c.row);
        if (c.up)
            window.OnMoveServerUp();
        else
            window.OnMoveServerDown();
        EXPECT_EQ(listNames(), c.order);
        // The form and the list's current index follow the moved server, not the row it left.
        EXPECT_EQ(edit("txtName")->text(), moved);
        EXPECT_EQ(list()->currentIndex().data().toString(), moved);

        const boost::filesystem::path exported =
            environment.root() / ("exported-" + moved.toStdString() + ".xml");
        script.chooseFile(PathToText(exported));
        window.OnExportServer();
        EXPECT_EQ(ImportServerDefinition(PathToText(exported)).m_Name, moved.toStdString());

        script.pressOnBox(QMessageBox::Yes);
        window.OnDeleteServer();
        QStringList rest = c.order;
        rest.removeAll(moved);
        EXPECT_EQ(listNames(), rest);
        window.OnOK();
        std::vector<std::string> written;
        for (const QString& name : rest)
            written.push_back(name.toStdString());
        EXPECT_EQ(Names(readConfiguration()), written);
        EXPECT_EQ(script.pending(), 0);
    }
}

TEST_F(ServerConfigurationWindowTest, TheFormFollowsTheListsCurrentRow)
{
    writeConfiguration({Server("A", "ftp://a/"), Server("B", "ftp://b/")});
    show();
    // Setting the current index with no slot call, as a key press would, already loads the form.
    list()->setCurrentIndex(model()->index(1, 0)); // as the arrow keys move it
    EXPECT_EQ(edit("txtName")->text(), "B");

    edit("txtName")->setText("B edited");
    // With an unapplied edit, No keeps the current row at 1 and the edit in the form.
    script.pressOnBox(QMessageBox::No);
    list()->setCurrentIndex(model()->index(0, 0));
    EXPECT_EQ(list()->currentIndex().row(), 1);
    EXPECT_EQ(edit("txtName")->text(), "B edited");

    // Yes discards the edit and lets the row change to 0.
    script.pressOnBox(QMessageBox::Yes);
    list()->setCurrentIndex(model()->index(0, 0));
    EXPECT_EQ(edit("txtName")->text(), "A");
    EXPECT_EQ(script.boxes(), QStringList({UNSAVED_CHANGES, UNSAVED_CHANGES}));
}

TEST_F(ServerConfigurationWindowTest, NonBreakingSpacesAreNoEditAndStayAsTheyWere)
{
    // Any question is recorded and answered Yes, so that an unexpected one cannot stall.
    QStringList questions;
    // The timer polls every 10 ms for an active message box, records its text and clicks Yes.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&questions] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            questions << box->text();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answerer.start(10);
    // Each description puts the special spaces in a different place: in the middle, in a later
    // line of a multi-line text, and at both ends.
    const std::string descriptions[] = {"Wide\xC2\xA0gap", "line one\nline\xC2\xA0two\n",
                                        "\xC2\xA0leading and trailing\xC2\xA0"};
    for (const std::string& description : descriptions) {
        SCOPED_TRACE(description);
        ServerRecord server = Server("A", "ftp://a/");
        server.m_Description = description;
        writeConfiguration({server, Server("B", "ftp://b/")});
        show();
        // No question on any action: the form holds what the list holds.
        clickRow(1);
        clickRow(0);
        window.OnApply();
        window.OnNewServer();
        EXPECT_TRUE(questions.empty()) << questions.join("|").toStdString();
        questions.clear();
        EXPECT_EQ(listNames(), QStringList({"A", "B", "New Server"}));
        window.OnOK();
        EXPECT_EQ(window.result(), QDialog::Accepted);
        // The description is written back byte for byte as it was read.
        EXPECT_EQ(readConfiguration().at(0).m_Description, description);
    }
    // The timer is stopped so that the queued No answers the next box.
    answerer.stop();
    // A real edit of such a text still counts.
    show();
    // Replacing the stored description with a different text is a real edit and must still ask.
    Child<QTextEdit>(window, "txtDescription")->setPlainText("Wide gap");
    script.pressOnBox(QMessageBox::No);
    window.OnNewServer();
    EXPECT_EQ(script.boxes(), QStringList{UNSAVED_CHANGES});
}

TEST_F(ServerConfigurationWindowTest, ThePasswordIsNotShown)
{
    // The password field masks what is typed.
    EXPECT_EQ(Child<QLineEdit>(window, "txtPassword")->echoMode(), QLineEdit::Password);
}
