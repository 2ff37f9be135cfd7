#include "manager/serverconfiguration/xmldocumentfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include "manager/serverconfiguration/serverconfigurationnames.h"

namespace {

// A character of the Basic Multilingual Plane, not a surrogate, that XML 1.0 allows.
bool IsXmlCharacter(char16_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xFFFD);
}

// Gives the file open at `fd` the owner, group and mode of `original`.
bool TakeOwnerAndMode(int fd, const struct stat& original)
{
    struct stat current
    {
    };
    if (::fstat(fd, &current) != 0) {
        return false;
    }
    if ((current.st_uid != original.st_uid || current.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner clears the set-id bits.
    const mode_t mode = original.st_mode & 07777;
    return (current.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// Replaces the contents of the existing file, which keeps its owner, group and mode.
void WriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("Could not open output file for writing!");
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error("Could not write output!");
    }
}

} // namespace

XmlReadResult ReadXmlDocument(const QString& path, QDomDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return XmlReadResult::NotOpened;
    }
    // The stream reader normalises CR LF line ends inside text to LF, as XML demands, so
    // multi-line texts read back as they were written.
    QXmlStreamReader reader(&file);
    if (!document.setContent(&reader, false)) {
        return XmlReadResult::NotWellFormed;
    }
    return XmlReadResult::Read;
}

QDomDocument NewVersionedDocument(const QString& rootName)
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\"")));
    QDomElement root = document.createElement(rootName);
    root.setAttribute(ServerConfigurationNames::VERSION, QStringLiteral("1"));
    document.appendChild(root);
    return document;
}

int DocumentVersion(const QDomElement& root)
{
    if (!root.hasAttribute(ServerConfigurationNames::VERSION)) {
        return -1;
    }
    return root.attribute(ServerConfigurationNames::VERSION).toInt(nullptr, 10);
}

void WriteXmlDocument(const QString& path, const QDomDocument& document)
{
    QString text = document.toString(2);
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray bytes = text.toUtf8();

    if (path.isEmpty()) {
        throw std::runtime_error("Could not open output file for writing!");
    }
    struct stat original
    {
    };
    const bool replacing =
        ::stat(QFile::encodeName(path).constData(), &original) == 0 && S_ISREG(original.st_mode);
    QSaveFile file(path);
    // Where the folder admits no temporary file but the file itself is writable, write it in
    // place rather than fail.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("Could not open output file for writing!");
    }
    // The new file must belong to the old one's owner and group with its mode, or the other
    // members of the group could no longer edit it. When this process may not give it away,
    // the old file is rewritten in place, which keeps all three.
    if (replacing && !TakeOwnerAndMode(file.handle(), original)) {
        file.cancelWriting();
        WriteInPlace(path, bytes);
        return;
    }
    // An unfinished save file is discarded by its destructor; the target stays as it was.
    // The explicit flush reports a short write that commit() alone lets pass.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        throw std::runtime_error("Could not write output!");
    }
}

QString XmlSafeText(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            safe.append(c).append(text[++i]);
        } else if (!c.isSurrogate() && IsXmlCharacter(c.unicode())) {
            safe.append(c);
        }
    }
    return safe;
}
