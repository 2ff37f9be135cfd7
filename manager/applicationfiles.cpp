/*
 * Builds the folder lists that are searched for translations and for the help page, and runs those
 * searches. The working folder, or its parent for help, comes before the installed data folder, so
 * a local copy is found before an installed one.
 */
#include "manager/applicationfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QString InstalledDataFolder()
{
    // cleanPath folds the ".." away: a program in "/opt/x/bin" gives "/opt/x/share/" followed by
    // the data folder's name.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/tallyrook");
}

QStringList LanguageFolders()
{
    return {QString(".") + "/languages/", InstalledDataFolder() + "/languages/"};
}

QStringList ToolkitTranslationFolders()
{
    return {QString(".") + "/translations/",
            QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/"};
}

bool LoadTranslation(QTranslator& translator, const QString& fileName, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (translator.load(folder + fileName))
            return true;
    }
    return false;
}

QString HelpPagePath(const QLocale& locale)
{
    const QString language = locale.name().section('_', 0, 0);
    const QStringList folders = {"..", InstalledDataFolder()};
    // Only the language part of the locale is used: "de_AT" looks for readme_de.html in every
    // folder before it tries readme.html in any of them.
    for (const QString& name : {"readme_" + language + ".html", QString("readme.html")}) {
        for (const QString& folder : folders) {
            const QString path = folder + "/" + name;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return {};
}
