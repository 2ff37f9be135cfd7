/*
 * Edits the list of download servers kept in a configuration file. A QStandardItemModel holds one
 * row per server with one text cell per Column. The list view shows the rows, and a
 * QDataWidgetMapper on ManualSubmit shows the current row in the form, so form edits reach the
 * model only on Apply. showEvent loads the file into the model each time the dialog is shown, and
 * OK writes every row back. Each action that leaves the shown row first asks whether unapplied
 * form edits may be discarded. m_Rearranging stops the list's current-row signal from moving the
 * form while the window itself removes or moves rows.
 */
#include "manager/dialogs/serverconfigurationwindow.h"

#include <QDataWidgetMapper>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QStandardItemModel>

#include "manager/dialogs/exacttextdelegate.h"
#include "manager/dialogs/urlpatterns.h"
#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "ui_serverconfiguration.h"

namespace {

// Column order of the model. The mapper's mappings and the array in WriteServerToModel both follow
// it, and ColumnCount sizes both the model and that array.
enum Column
{
    NameColumn,
    DescriptionColumn,
    UrlColumn,
    UsernameColumn,
    PasswordColumn,
    CertificatePathColumn,
    SslColumn,
    VerifyPeerColumn,
    ColumnCount
};

// Flags are stored as the texts "true" and "false" so that cellFlag can read them back with a text
// comparison.
QString FlagText(bool flag)
{
    return flag ? "true" : "false";
}

// Records hold UTF-8 bytes, the same encoding WriteServerToModel decodes with fromUtf8.
std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

ServerConfigurationWindow::ServerConfigurationWindow(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ServerConfiguration>())
{
    ui->setupUi(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    // What is typed is not shown; what is stored stays as it is.
    ui->txtPassword->setEchoMode(QLineEdit::Password);
    m_Model = new QStandardItemModel(0, ColumnCount, this);
    m_Mapper = new QDataWidgetMapper(this);
    m_Mapper->setModel(m_Model);
    // The delegate makes the description's text edit keep non-breaking spaces, so
    // HasUnsavedChanges compares the same text that the model holds.
    m_Mapper->setItemDelegate(new ExactTextDelegate(m_Mapper));
    m_Mapper->addMapping(ui->txtName, NameColumn);
    m_Mapper->addMapping(ui->txtDescription, DescriptionColumn);
    m_Mapper->addMapping(ui->txtURL, UrlColumn);
    m_Mapper->addMapping(ui->txtUsername, UsernameColumn);
    m_Mapper->addMapping(ui->txtPassword, PasswordColumn);
    m_Mapper->addMapping(ui->txtCertificatePath, CertificatePathColumn);
    m_Mapper->addMapping(ui->chkUseSSL, SslColumn);
    m_Mapper->addMapping(ui->chkVerifyPeer, VerifyPeerColumn);
    // With ManualSubmit, form edits stay out of the model until OnApply calls submit.
    // HasUnsavedChanges measures the difference between the two.
    m_Mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    ui->lvServers->setModel(m_Model);

    // Mouse clicks and keyboard moves both end in OnServerSelected. The model's row signals and
    // the selection signal are connected later, in the first showEvent.
    connect(ui->lvServers, &QListView::clicked, this, &ServerConfigurationWindow::OnServerSelected);
    connect(ui->lvServers->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ServerConfigurationWindow::OnCurrentServerChanged);
    connect(ui->pbOK, &QPushButton::pressed, this, &ServerConfigurationWindow::OnOK);
    connect(ui->pbCancel, &QPushButton::pressed, this, &ServerConfigurationWindow::OnCancel);
    connect(ui->pbApply, &QPushButton::pressed, this, &ServerConfigurationWindow::OnApply);
    connect(ui->pbNew, &QPushButton::pressed, this, &ServerConfigurationWindow::OnNewServer);
    connect(ui->pbDelete, &QPushButton::pressed, this, &ServerConfigurationWindow::OnDeleteServer);
    connect(ui->pbImport, &QPushButton::pressed, this, &ServerConfigurationWindow::OnImportServer);
    connect(ui->pbExport, &QPushButton::pressed, this, &ServerConfigurationWindow::OnExportServer);
    connect(ui->pbUp, &QPushButton::pressed, this, &ServerConfigurationWindow::OnMoveServerUp);
    connect(ui->pbDown, &QPushButton::pressed, this, &ServerConfigurationWindow::OnMoveServerDown);
    // The lambda passes the item's text, and OnProtocolChanged looks that text up again with
    // findText to get the pattern's index.
    connect(ui->cmboProtocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnProtocolChanged(ui->cmboProtocol->itemText(index)); });

    ui->pbApply->setToolTip(tr("Apply (but do not save!) changes"));
    ui->pbOK->setToolTip(tr("Write the configuration file and make the server reload it"));
    ui->pbCancel->setToolTip(tr("Quit the dialog discarding ALL changes"));
    ui->pbImport->setToolTip(tr("Import a server configuration from an external file"));
    ui->pbExport->setToolTip(tr("Export the selected server configuration to an external file"));
    ui->pbNew->setToolTip(tr("Create a new server configuration"));
    ui->pbDelete->setToolTip(tr("Delete the current server configuration"));
    ui->chkUseSSL->setToolTip(tr("FTP/HTTP - use SSL/TLS encryption"));
    ui->chkVerifyPeer->setToolTip(
        tr("ONLY IF SSL/TLS IS ENABLED - actually check the remote server's certificate"));
    ui->pbUp->setToolTip(tr("Make server higher priority"));
    ui->pbDown->setToolTip(tr("Make server lower priority"));
    const QString nameTip = tr("The server's (user-readable) name, only relevant for users");
    ui->txtName->setToolTip(nameTip);
    ui->lblName->setToolTip(nameTip);
    const QString descriptionTip = tr("The server's description, only relevant for users");
    ui->txtDescription->setToolTip(descriptionTip);
    ui->lblDescription->setToolTip(descriptionTip);
    const QString urlTip = tr("The address (including protocol and port) of the server's base map "
                              "package download folder. REQUIRED!");
    ui->txtURL->setToolTip(urlTip);
    ui->lblURL->setToolTip(urlTip);
    ui->txtUsername->setToolTip(tr("(Optional) username string"));
    ui->lblUsername->setToolTip(tr("(Optional) username string"));
    ui->txtPassword->setToolTip(tr("(Optional) password string"));
    ui->lblPassword->setToolTip(tr("(Optional) password string"));
    const QString certificateTip = "Absolute path to a file holding server TLS certificates";
    ui->txtCertificatePath->setToolTip(certificateTip);
    ui->lblCertificatePath->setToolTip(certificateTip);

    // Item indexes match the slots of m_ProtocolExpressions: 1 is FTP, 2 is HTTP and 3 is the SMB
    // share pattern. Slot 0 is left as constructed and is never used as a pattern.
    ui->cmboProtocol->addItems({tr("Unknown"), "FTP", "HTTP", "SMB"});
    m_ProtocolExpressions[1] = QRegExp(UrlPatterns::FTP);
    m_ProtocolExpressions[2] = QRegExp(UrlPatterns::HTTP);
    m_ProtocolExpressions[3] = QRegExp(UrlPatterns::SHARE);
}

ServerConfigurationWindow::~ServerConfigurationWindow() = default;

void ServerConfigurationWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    // The directory settings are read only so that OnOK can write them back. Nothing in this
    // window changes them.
    LoadServerConfiguration(PathToText(m_ConfigurationPath), servers, directories);
    m_Directories = directories;
    // clear also drops the column count, so the count is set again before the rows are filled.
    // Showing the dialog again reloads the file, so edits not saved with OK are lost.
    m_Model->clear();
    m_Model->setColumnCount(ColumnCount);
    m_Model->setRowCount(static_cast<int>(servers.size()));
    for (std::size_t row = 0; row < servers.size(); ++row)
        WriteServerToModel(m_Model, servers[row], static_cast<int>(row));
    m_Mapper->toFirst();
    ui->lvServers->setCurrentIndex(m_Model->index(0, 0));
    // These signals are connected once, after the first load. The first filling of the model
    // therefore does not call the handlers, and later shows do not connect them twice.
    if (!m_Shown) {
        m_Shown = true;
        connect(m_Model, &QStandardItemModel::rowsInserted, this,
                &ServerConfigurationWindow::OnServerCreated);
        connect(m_Model, &QStandardItemModel::rowsRemoved, this,
                &ServerConfigurationWindow::OnServerRemoved);
        connect(ui->lvServers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ServerConfigurationWindow::OnSelectedServerChanged);
    }
    // The protocol box starts from the URL of the server shown in the form.
    guessProtocol(ui->txtURL->text());
}

void ServerConfigurationWindow::WriteServerToModel(QStandardItemModel* model,
                                                   const ServerRecord& server, int row)
{
    // The array follows Column order, so texts[column] lands in the matching cell. setItem gives
    // the model ownership of each new item, and setting a row equal to rowCount grows the model by
    // one row.
    const QString texts[ColumnCount] = {QString::fromUtf8(server.m_Name.c_str()),
                                        QString::fromUtf8(server.m_Description.c_str()),
                                        QString::fromUtf8(server.m_Url.c_str()),
                                        QString::fromUtf8(server.m_Username.c_str()),
                                        QString::fromUtf8(server.m_Password.c_str()),
                                        PathToText(server.m_CertificatePath),
                                        FlagText(server.m_SSL),
                                        FlagText(server.m_VerifyPeer)};
    for (int column = 0; column < ColumnCount; ++column)
        model->setItem(row, column, new QStandardItem(texts[column]));
}

QString ServerConfigurationWindow::cellText(int row, int column) const
{
    // An empty or missing cell gives an invalid QVariant, which converts to an empty string.
    return m_Model->data(m_Model->index(row, column)).toString();
}

bool ServerConfigurationWindow::cellFlag(int row, int column) const
{
    // "true" as text, or a true boolean once the form's check box was applied.
    return cellText(row, column) == "true";
}

ServerRecord ServerConfigurationWindow::ReadServerFromModel(int row) const
{
    ServerRecord server;
    server.m_Name = Utf8(cellText(row, NameColumn));
    server.m_Description = Utf8(cellText(row, DescriptionColumn));
    server.m_Url = Utf8(cellText(row, UrlColumn));
    server.m_Username = Utf8(cellText(row, UsernameColumn));
    server.m_Password = Utf8(cellText(row, PasswordColumn));
    server.m_CertificatePath = TextToPath(cellText(row, CertificatePathColumn));
    server.m_SSL = cellFlag(row, SslColumn);
    server.m_VerifyPeer = cellFlag(row, VerifyPeerColumn);
    return server;
}

bool ServerConfigurationWindow::HasUnsavedChanges() const
{
    // The mapper's row is compared with the widgets one field at a time. A row of -1 means no
    // server is shown, so there is nothing to lose.
    const int row = m_Mapper->currentIndex();
    if (row < 0)
        return false;
    return cellText(row, NameColumn) != ui->txtName->text() ||
           cellText(row, DescriptionColumn) != ExactPlainText(ui->txtDescription) ||
           cellText(row, UrlColumn) != ui->txtURL->text() ||
           cellText(row, UsernameColumn) != ui->txtUsername->text() ||
           cellText(row, PasswordColumn) != ui->txtPassword->text() ||
           cellText(row, CertificatePathColumn) != ui->txtCertificatePath->text() ||
           cellFlag(row, SslColumn) != ui->chkUseSSL->isChecked() ||
           cellFlag(row, VerifyPeerColumn) != ui->chkVerifyPeer->isChecked();
}

// Returns true when the caller must stop, which happens when there are unapplied edits and the
// user answers No. With no edits, or with Yes, it returns false and the caller goes on. The edits
// are not submitted in either case.
bool ServerConfigurationWindow::ConfirmDiscardChanges()
{
    if (!HasUnsavedChanges())
        return false;
    return QMessageBox::question(
               this, tr("Unsaved changes"),
               tr("Unsaved changes exist! Do you want to discard them?\n\nIf not, "
                  "press 'No' and then 'Apply' to submit them before continuing!"),
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::No;
}

void ServerConfigurationWindow::guessProtocol(const QString& url)
{
    GuessProtocol(ui->cmboProtocol, m_ProtocolExpressions.data(),
                  static_cast<int>(m_ProtocolExpressions.size()), url);
}

void ServerConfigurationWindow::OnServerSelected(const QModelIndex& index)
{
    // A click on a row the list no longer shows as current was refused already.
    if (index.row() != shownRow())
        return;
    // When the user keeps the edits, the list is put back on the mapper's row, so the list and the
    // form again show the same server.
    if (!ConfirmDiscardChanges())
        m_Mapper->setCurrentIndex(index.row());
    else
        ui->lvServers->setCurrentIndex(m_Model->index(m_Mapper->currentIndex(), 0));
}

void ServerConfigurationWindow::OnCurrentServerChanged(const QModelIndex& current)
{
    // The keyboard moved the list: the form follows as after a click. Rows that the window
    // itself moves or removes are shown by the action that moves them.
    if (m_Rearranging || !current.isValid() || current.row() == m_Mapper->currentIndex())
        return;
    OnServerSelected(current);
}

void ServerConfigurationWindow::OnSelectedServerChanged(const QItemSelection& selected,
                                                        const QItemSelection& /*deselected*/)
{
    // Up and Down follow the first selected row: row 0 cannot move up and row count - 1 cannot
    // move down. With 3 rows, selecting row 2 enables only Up.
    if (selected.indexes().isEmpty())
        return;
    const int row = selected.indexes().first().row();
    const int count = m_Model->rowCount();
    ui->pbUp->setEnabled(row != 0);
    ui->pbDown->setEnabled(row < count - 1);
    guessProtocol(cellText(row, UrlColumn));
}

void ServerConfigurationWindow::updateButtonsForRowCount()
{
    const int count = m_Model->rowCount();
    // All six buttons follow whether any row exists. When rows exist, Up and Down then follow the
    // current row, using the same rule as OnSelectedServerChanged.
    for (QPushButton* button :
         {ui->pbDelete, ui->pbUp, ui->pbDown, ui->pbImport, ui->pbExport, ui->pbApply})
        button->setEnabled(count != 0);
    if (count == 0)
        return;
    const int row = ui->lvServers->selectionModel()->currentIndex().row();
    ui->pbUp->setEnabled(row != 0);
    ui->pbDown->setEnabled(row < count - 1);
}

void ServerConfigurationWindow::OnServerCreated(const QModelIndex&, int, int)
{
    updateButtonsForRowCount();
}

void ServerConfigurationWindow::OnServerRemoved(const QModelIndex&, int, int)
{
    updateButtonsForRowCount();
}

// The new row holds "New Server", five empty texts and two empty flag cells, which cellFlag reads
// as false.
void ServerConfigurationWindow::OnNewServer()
{
    if (ConfirmDiscardChanges())
        return;
    QList<QStandardItem*> items;
    items << new QStandardItem(tr("New Server"));
    for (int column = DescriptionColumn; column <= CertificatePathColumn; ++column)
        items << new QStandardItem(QString());
    items << new QStandardItem() << new QStandardItem();
    m_Model->appendRow(items);
    // toLast shows the new row in the form, and the list is then moved to it. currentRowChanged
    // finds the mapper already on that row, so it asks nothing.
    m_Mapper->toLast();
    ui->lvServers->setCurrentIndex(items.front()->index());
}

void ServerConfigurationWindow::OnDeleteServer()
{
    if (ConfirmDiscardChanges())
        return;
    if (QMessageBox::question(this, tr("Are you sure?"), tr("Really delete configuration?"),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::No)
        return;
    {
        // Removing the row moves the list's current row. m_Rearranging stops
        // OnCurrentServerChanged from asking or moving the form, and the scope restores the flag
        // before showRow runs.
        const QScopedValueRollback<bool> rearranging(m_Rearranging, true);
        m_Model->removeRow(shownRow());
    }
    // The view's new current row, a neighbour of the removed one, is shown. When no row is
    // current, showRow ignores the -1.
    showRow(ui->lvServers->currentIndex().row());
}

void ServerConfigurationWindow::moveSelectedServer(int offset)
{
    if (ConfirmDiscardChanges())
        return;
    const QModelIndexList selected = ui->lvServers->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    // Row 0 with offset -1 gives target -1, and the last row with +1 gives rowCount. In both cases
    // nothing moves.
    const int target = row + offset;
    if (target < 0 || target >= m_Model->rowCount())
        return;
    // The moved server stays the one shown: current and selected in the list and in the form,
    // so that Delete, Export and Apply act on it.
    {
        const QScopedValueRollback<bool> rearranging(m_Rearranging, true);
        // takeRow removes the row's items without deleting them, and insertRow puts those same
        // items back at target, so the cells move unchanged.
        m_Model->insertRow(target, m_Model->takeRow(row));
    }
    showRow(target);
}

int ServerConfigurationWindow::shownRow() const
{
    return ui->lvServers->currentIndex().row();
}

void ServerConfigurationWindow::showRow(int row)
{
    // Rows out of range, such as -1 after the last server is deleted, leave both the mapper and
    // the list as they are.
    if (row < 0 || row >= m_Model->rowCount())
        return;
    m_Mapper->setCurrentIndex(row);
    // ClearAndSelect makes the row both current and the only selected row. This lets
    // OnSelectedServerChanged update Up, Down and the protocol when the selection changes.
    ui->lvServers->selectionModel()->setCurrentIndex(m_Model->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect);
}

void ServerConfigurationWindow::OnMoveServerUp()
{
    moveSelectedServer(-1);
}

void ServerConfigurationWindow::OnMoveServerDown()
{
    moveSelectedServer(1);
}

void ServerConfigurationWindow::showWarning()
{
    QMessageBox::warning(this, tr("Warning"), tr("Invalid URL syntax for the selected protocol!"));
}

void ServerConfigurationWindow::showError(const std::exception& error)
{
    QMessageBox::critical(this, tr("Error"), QString::fromUtf8(error.what()));
}

void ServerConfigurationWindow::OnApply()
{
    // Only a URL accepted by the chosen protocol's validator is submitted. submit copies every
    // mapped widget into the mapper's row.
    if (ui->txtURL->hasAcceptableInput())
        m_Mapper->submit();
    else
        showWarning();
}

void ServerConfigurationWindow::OnOK()
{
    if (ConfirmDiscardChanges())
        return;
    // With no servers, nothing is written and the dialog is rejected.
    if (m_Model->rowCount() == 0) {
        reject();
        return;
    }
    if (!ui->txtURL->hasAcceptableInput()) {
        showWarning();
        return;
    }
    // Rows are read from the model, not from the form. Form edits that were not applied are not
    // saved, since the user agreed above to discard them. A failed save shows the error and
    // rejects the dialog, so accept follows only a successful write.
    try {
        std::vector<ServerRecord> servers;
        for (int row = 0; row < m_Model->rowCount(); ++row)
            servers.push_back(ReadServerFromModel(row));
        SaveServerConfiguration(PathToText(m_ConfigurationPath), servers, m_Directories);
    } catch (const std::exception& e) {
        showError(e);
        reject();
        return;
    }
    accept();
}

void ServerConfigurationWindow::OnCancel()
{
    // Cancel closes without touching the file, and only when there is nothing to lose or the user
    // agrees to discard it.
    if (!ConfirmDiscardChanges())
        reject();
}

void ServerConfigurationWindow::OnImportServer()
{
    if (ConfirmDiscardChanges())
        return;
    const QString file = QFileDialog::getOpenFileName(this, tr("Import Server Configuration"),
                                                      QString(), tr("XML files (*.xml)"));
    if (file.isEmpty())
        return;
    try {
        // The imported server is appended as the last row, and the form stays on the server it was
        // showing. A failure leaves the model as it was before the import.
        WriteServerToModel(m_Model, ImportServerDefinition(file), m_Model->rowCount());
    } catch (const std::exception& e) {
        showError(e);
    }
}

void ServerConfigurationWindow::OnExportServer()
{
    if (ConfirmDiscardChanges())
        return;
    // The row the list shows as current is exported from the model, so only applied values are
    // written.
    const int row = shownRow();
    if (row < 0)
        return;
    const QString file = QFileDialog::getSaveFileName(this, tr("Export Server Configuration"),
                                                      QString(), tr("XML files (*.xml)"));
    if (file.isEmpty())
        return;
    try {
        ExportServerDefinition(file, ReadServerFromModel(row));
    } catch (const std::exception& e) {
        showError(e);
    }
}

void ServerConfigurationWindow::OnProtocolChanged(const QString& text)
{
    // The protocol list and the patterns share their indexes; "Unknown" (0) has none.
    const int index = ui->cmboProtocol->findText(text);
    // The Unknown item, and a text not found in the list (-1), both pass no pattern to
    // SetUrlValidator.
    SetUrlValidator(ui->txtURL, this, index > 0 ? &m_ProtocolExpressions[index] : nullptr);
}
