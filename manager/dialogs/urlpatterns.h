#pragma once
// Address patterns of the upload and server configuration windows: validators of the URL field
// and the guess of a server's protocol from its address.
#include <QRegExp>
#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;

namespace UrlPatterns {

// ftp:// or ftps:// addresses.
extern const char* const FTP;
// http:// or https:// addresses.
extern const char* const HTTP;
// \\host\share\folders of the server configuration window (no "." in the host name).
extern const char* const SHARE;
// \\host\share\folders of the upload window ("." allowed in the host name).
extern const char* const UPLOAD_SHARE;

} // namespace UrlPatterns

// Gives `edit` a new validator (a child of `owner`) for the pattern, or removes its validator
// when `pattern` is null or empty. The text itself is not changed.
void SetUrlValidator(QLineEdit* edit, QWidget* owner, const QRegExp* pattern);

// Sets the combo box to index 0, then to the first of the indexes 1 to count-1 whose pattern
// matches the whole address.
void GuessProtocol(QComboBox* combo, const QRegExp* patterns, int count, const QString& url);
