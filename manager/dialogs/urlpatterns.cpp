/*
 * Defines the address patterns as raw-string regular expressions, and two helpers that put them to
 * use on a URL field and a protocol combo box.
 */
#include "manager/dialogs/urlpatterns.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegExpValidator>

namespace UrlPatterns {

const char* const FTP =
    R"(^ftp(s?)\:\/\/[0-9a-zA-Z]([-.\w]*[0-9a-zA-Z])*(:(0-9)*)*(\/?)([a-zA-Z0-9\-\.\?\,\'\/\\\+&amp;%\$#_]*)?$)";
const char* const HTTP =
    R"(^http(s?)\:\/\/[0-9a-zA-Z]([-.\w]*[0-9a-zA-Z])*(:(0-9)*)*(\/?)([a-zA-Z0-9\-\.\?\,\'\/\\\+&amp;%\$#_]*)?$)";
const char* const SHARE = R"(^\\{2}[\w-]+(\\{1}(([\w-][\w-\s]*[\w-]+[$$]?)|([\w-][$$]?$)))+(\\)?)";
const char* const UPLOAD_SHARE =
    R"(^\\{2}[\w-.]+(\\{1}(([\w-][\w-\s]*[\w-]+[$$]?)|([\w-][$$]?$)))+(\\)?)";

} // namespace UrlPatterns

void SetUrlValidator(QLineEdit* edit, QWidget* owner, const QRegExp* pattern)
{
    // The previous validator is ours: drop it rather than collect one per change.
    const QValidator* previous = edit->validator();
    if (pattern != nullptr && !pattern->isEmpty())
        edit->setValidator(new QRegExpValidator(*pattern, owner));
    else
        edit->setValidator(nullptr);
    // Deleted only after the field has been given its new validator or none, so the field no
    // longer refers to it.
    delete previous;
}

void GuessProtocol(QComboBox* combo, const QRegExp* patterns, int count, const QString& url)
{
    // Index 0 is the fallback and its pattern is never tested, so it may be empty; patterns must
    // hold at least count entries.
    combo->setCurrentIndex(0);
    for (int index = 1; index < count; ++index) {
        if (patterns[index].exactMatch(url)) {
            combo->setCurrentIndex(index);
            return;
        }
    }
}
