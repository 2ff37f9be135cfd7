#pragma once
// Reading an XML document from a file and writing one safely, for the server configuration
// files.
#include <QDomDocument>
#include <QDomElement>
#include <QString>

enum class XmlReadResult
{
    Read,
    NotOpened,
    NotWellFormed,
};

// Parses the whole file (no namespace processing) into `document`.
XmlReadResult ReadXmlDocument(const QString& path, QDomDocument& document);

// A document holding the declaration `version="1.0" encoding="utf-8"` and an empty root element
// named `rootName` with the attribute version="1".
QDomDocument NewVersionedDocument(const QString& rootName);

// The root's "version" attribute read as a decimal integer: 0 when it is not a number, -1 when
// the attribute is missing.
int DocumentVersion(const QDomElement& root);

// Writes the document as UTF-8 without BOM, indented by two blanks, every line ending in CR LF.
// The text goes to a temporary file beside the target that replaces it only when complete; an
// existing target's owner, group and mode pass to the new file, and where this process may not
// give the new file the old owner and group, the old file is rewritten in place instead.
// Throws std::runtime_error "Could not open output file for writing!" or "Could not write
// output!".
void WriteXmlDocument(const QString& path, const QDomDocument& document);

// `text` without the characters that XML 1.0 does not allow (control characters other than tab,
// line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF): a document holding
// one of them is refused by XML readers, the service's included.
QString XmlSafeText(const QString& text);
