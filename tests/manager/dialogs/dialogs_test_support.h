#pragma once
// Shared pieces of the dialog tests: a scratch environment (registry files, working folder)
// and a script of actions on the modal dialogs as they appear.
#include <deque>
#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QWidget>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"

// Registry files of both hives and a working folder "work" in a scratch folder.
class DialogTestEnvironment
{
public:
    DialogTestEnvironment();
    ~DialogTestEnvironment();

    const boost::filesystem::path& root() const { return m_Scratch.path(); }
    boost::filesystem::path workFolder() const { return root() / "work"; }
    std::string hkcuText() const;
    void writeHklm(const std::string& text) const;

private:
    ScratchFolder m_Scratch;
    boost::filesystem::path m_OldWorkingFolder;
};

// Acts on modal dialogs as they become active, one step per dialog, in order. A step returns
// false when the active dialog is not the one it expects (it is tried again later).
class ModalScript : public QObject
{
public:
    using Step = std::function<bool(QWidget*)>;

    ModalScript();
    void then(Step step) { m_Steps.push_back(std::move(step)); }
    // Presses the button on the next message box and keeps its title and text.
    void pressOnBox(int standardButton);
    // Chooses the file in the next file dialog.
    void chooseFile(const QString& path);
    // The folder each file dialog showed first (one entry per attempt to choose).
    const QStringList& fileDialogFolders() const { return m_FileDialogFolders; }
    // Title and text ("title: text") of every message box answered.
    const QStringList& boxes() const { return m_Boxes; }
    int pending() const { return static_cast<int>(m_Steps.size()); }

private:
    void poll();

    QTimer m_Timer;
    std::deque<Step> m_Steps;
    QStringList m_Boxes;
    QStringList m_FileDialogFolders;
};

// Runs the event loop for a while.
void PumpEvents(int ms);

// Presses a button of a running dialog once its loop runs again (the press may open a box).
class QPushButton;
void PressLater(QPushButton* button);

// The dialog's child of that object name (a test failure when there is none).
template <typename T> T* Child(QWidget& dialog, const char* name)
{
    T* child = dialog.template findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}
