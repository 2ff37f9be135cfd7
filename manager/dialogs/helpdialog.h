#pragma once
// Shows the help page in the user interface's language: "readme_<language>.html" or
// "readme.html", from the parent of the working folder or from the installed data folder. The
// page is read when the dialog is created and again when the language changes.
#include <QDialog>

class QTextBrowser;

class HelpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpDialog(QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    void loadPage();

    QTextBrowser* m_Browser = nullptr; // made when a page is first found
};
