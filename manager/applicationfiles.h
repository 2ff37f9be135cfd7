#pragma once
// Where the application finds the files it reads at run time besides its settings: the
// translations, its own and the toolkit's, and the help pages.
#include <QLocale>
#include <QString>
#include <QStringList>

class QTranslator;

// The folder the application's data is installed in: "../share/tallyrook" beside the program.
QString InstalledDataFolder();

// Folders of the application's translation files "Tallyrook_<locale>.qm", first match wins:
// "languages" in the working folder, then "languages" in the installed data folder.
QStringList LanguageFolders();

// Folders of the toolkit's translation files "qt_<locale>.qm", first match wins: "translations"
// in the working folder, then the toolkit's own translation folder (where Debian's
// qttranslations5-l10n puts them).
QStringList ToolkitTranslationFolders();

// Loads the first of the folders' files of that name that loads; false when none does.
bool LoadTranslation(QTranslator& translator, const QString& fileName, const QStringList& folders);

// The help page for the locale's language: "readme_<language>.html", else "readme.html", each
// looked for in the parent of the working folder and then in the installed data folder. Empty
// when there is none.
QString HelpPagePath(const QLocale& locale);
