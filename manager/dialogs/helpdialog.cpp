#include "manager/dialogs/helpdialog.h"

#include <QFile>
#include <QIcon>
#include <QTextBrowser>
#include <QTextStream>
#include <QVBoxLayout>

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    QFile page("../readme.html");
    if (page.open(QIODevice::ReadOnly | QIODevice::Text)) {
        auto* browser = new QTextBrowser(this);
        browser->setOpenExternalLinks(true);
        QTextStream text(&page);
        text.setCodec("UTF-8");
        browser->setHtml(text.readAll());
        layout->addWidget(browser);
    }
    setWindowTitle(tr("Help"));
    resize(800, 800);
}
