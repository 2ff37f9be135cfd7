/*
 * Implements the dialog test helpers. DialogTestEnvironment points both registry hives at files in
 * a scratch folder and moves the working folder into it for its lifetime. ModalScript polls the
 * active modal widget every 10 ms and hands it to the queued steps in order. Because the steps run
 * from a timer inside a dialog's own modal loop, a test can answer a dialog that blocks the call
 * that opened it.
 */
#include "dialogs_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <boost/filesystem/operations.hpp>

// The registry variables are set before any dialog reads settings. The old working folder is kept
// so the destructor can restore it before m_Scratch is destroyed after the destructor body.
DialogTestEnvironment::DialogTestEnvironment()
{
    boost::filesystem::create_directories(workFolder());
    setenv("HV_REGISTRY_HKLM", (root() / "registry-machine.ini").c_str(), 1);
    setenv("HV_REGISTRY_HKCU", (root() / "registry-user.ini").c_str(), 1);
    m_OldWorkingFolder = boost::filesystem::current_path();
    boost::filesystem::current_path(workFolder());
}

DialogTestEnvironment::~DialogTestEnvironment()
{
    boost::filesystem::current_path(m_OldWorkingFolder);
    unsetenv("HV_REGISTRY_HKLM");
    unsetenv("HV_REGISTRY_HKCU");
}

std::string DialogTestEnvironment::hkcuText() const
{
    std::ifstream file((root() / "registry-user.ini").string());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void DialogTestEnvironment::writeHklm(const std::string& text) const
{
    std::ofstream((root() / "registry-machine.ini").string()) << text;
}

ModalScript::ModalScript()
{
    connect(&m_Timer, &QTimer::timeout, this, &ModalScript::poll);
    m_Timer.start(10);
}

void ModalScript::pressOnBox(int standardButton)
{
    // Returns false, keeping the step queued, while the active modal is not a message box.
    then([this, standardButton](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr)
            return false;
        m_Boxes << box->windowTitle() + ": " + box->text();
        box->button(static_cast<QMessageBox::StandardButton>(standardButton))->click();
        return true;
    });
}

void ModalScript::chooseFile(const QString& path)
{
    then([this, path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog == nullptr)
            return false;
        m_FileDialogFolders << dialog->directory().absolutePath();
        // The typed name counts whether or not the dialog's view has loaded the folder yet.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr)
            return false;
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept checks the choice
        // True only once the dialog has closed, so a choice the dialog refuses leaves the step
        // queued for another try.
        return !dialog->isVisible();
    });
}

void ModalScript::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || m_Steps.empty())
        return;
    // Take the step out first: it may open the next modal dialog itself.
    Step step = std::move(m_Steps.front());
    m_Steps.pop_front();
    // A step that did not match goes back to the front, so later steps keep waiting behind it.
    if (!step(modal))
        m_Steps.push_front(std::move(step));
}

void PumpEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Each processEvents call is capped at 10 ms, so the loop checks the time often and overshoots
    // ms by at most about that much.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void PressLater(QPushButton* button)
{
    // The click is queued, so it happens only once control is back in an event loop, for example
    // the dialog's own modal loop after exec starts.
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}
