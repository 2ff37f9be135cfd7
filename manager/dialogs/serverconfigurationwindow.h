#pragma once
// Edits the service's server list in "config.xml": the servers by name, a form with one
// server's properties, creating, deleting, reordering, importing and exporting servers. Form
// edits reach the list through Apply; OK writes the list to the file.
#include <array>
#include <memory>

#include <QDialog>
#include <QRegExp>

#include <boost/filesystem/path.hpp>

#include "manager/serverconfiguration/serverrecord.h"

class QDataWidgetMapper;
class QItemSelection;
class QModelIndex;
class QStandardItemModel;

namespace Ui {
class ServerConfiguration;
}

class ServerConfigurationWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ServerConfigurationWindow(QWidget* parent);
    ~ServerConfigurationWindow() override;

    // The file that each show reads and OK writes.
    void setConfigurationPath(const boost::filesystem::path& path) { m_ConfigurationPath = path; }

public slots:
    void OnNewServer();
    void OnDeleteServer();
    void OnOK();
    void OnCancel();
    void OnApply();
    void OnImportServer();
    void OnExportServer();
    void OnMoveServerUp();
    void OnMoveServerDown();
    void OnSelectedServerChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnProtocolChanged(const QString& text);
    void OnServerCreated(const QModelIndex& parent, int start, int end);
    void OnServerRemoved(const QModelIndex& parent, int start, int end);
    void OnServerSelected(const QModelIndex& index);
    void OnCurrentServerChanged(const QModelIndex& current);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool HasUnsavedChanges() const;
    bool ConfirmDiscardChanges();
    static void WriteServerToModel(QStandardItemModel* model, const ServerRecord& server, int row);
    ServerRecord ReadServerFromModel(int row) const;
    QString cellText(int row, int column) const;
    bool cellFlag(int row, int column) const;
    void guessProtocol(const QString& url);
    void updateButtonsForRowCount();
    void moveSelectedServer(int offset);
    // The row the list shows as current, which the form edits; -1 when there is none.
    int shownRow() const;
    // Makes the row current and selected in the list and shows it in the form.
    void showRow(int row);
    void showWarning();
    void showError(const std::exception& error);

    std::unique_ptr<Ui::ServerConfiguration> ui;
    boost::filesystem::path m_ConfigurationPath;
    DirectorySettings m_Directories;
    QStandardItemModel* m_Model = nullptr;
    QDataWidgetMapper* m_Mapper = nullptr;
    std::array<QRegExp, 4> m_ProtocolExpressions;
    bool m_Shown = false;       // the connections of the first show are made
    bool m_Rearranging = false; // the window itself moves or removes rows
};
