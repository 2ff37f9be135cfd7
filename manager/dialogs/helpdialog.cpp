/*
 * Shows the help page for the current locale in a text browser, which is made only once a page is
 * found. The page is read again at construction and at each language change. A missing or
 * unreadable page leaves the dialog as it was.
 */
#include "manager/dialogs/helpdialog.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTextBrowser>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

#include "manager/applicationfiles.h"

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent)
{
    // The layout is installed on the dialog here so that loadPage can later add the browser
    // through layout().
    new QVBoxLayout(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    loadPage();
    setWindowTitle(tr("Help"));
    resize(800, 800);
}

void HelpDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(tr("Help"));
        loadPage();
    }
    QDialog::changeEvent(event);
}

void HelpDialog::loadPage()
{
    const QString path = HelpPagePath(QLocale());
    QFile page(path);
    if (path.isEmpty() || !page.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    if (m_Browser == nullptr) {
        m_Browser = new QTextBrowser(this);
        m_Browser->setOpenExternalLinks(true);
        layout()->addWidget(m_Browser);
    }
    QTextStream text(&page);
    // The page is decoded as UTF-8, whatever the system's locale.
    text.setCodec("UTF-8");
    // Links and images of the page resolve against its own folder.
    m_Browser->setSearchPaths({QFileInfo(path).absolutePath()});
    m_Browser->setHtml(text.readAll());
}
