/*
 * Converts server records and the two folder settings between DOM elements and the structs of
 * serverrecord.h. The readers walk an element's child elements and match each tag name against
 * ServerConfigurationNames. They skip unknown tags and leave a field at its default when it has no
 * element. The writers append one child element per field, with its text passed through
 * XmlSafeText. Strings and paths cross between QString and std::string as UTF-8.
 */
#include <QDomElement>

#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "manager/serverconfiguration/serverconfigurationnames.h"
#include "manager/serverconfiguration/serverelementwriting.h"
#include "manager/serverconfiguration/xmldocumentfile.h"

namespace names = ServerConfigurationNames;

namespace {

QString FlagText(bool flag)
{
    return flag ? names::TRUE_TEXT : names::FALSE_TEXT;
}

} // namespace

// When a tag appears more than once the last one wins, because each match overwrites the field.
ServerRecord ReadServerElement(const QDomNode& element)
{
    ServerRecord server;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString text = child.text();
        if (tag == names::URL) {
            server.m_Url = text.toStdString();
        } else if (tag == names::USERNAME) {
            server.m_Username = text.toStdString();
        } else if (tag == names::PASSWORD) {
            server.m_Password = text.toStdString();
        } else if (tag == names::NAME) {
            server.m_Name = text.toStdString();
        } else if (tag == names::DESCRIPTION) {
            server.m_Description = text.toStdString();
        } else if (tag == names::SSL) {
            // Only an exact TRUE_TEXT gives true; any other text, an empty one included, gives
            // false, which matches what FlagText writes.
            server.m_SSL = text == names::TRUE_TEXT;
        } else if (tag == names::VERIFY_PEER) {
            server.m_VerifyPeer = text == names::TRUE_TEXT;
        } else if (tag == names::CERTIFICATE_PATH) {
            server.m_CertificatePath = TextToPath(text);
        }
    }
    return server;
}

std::vector<ServerRecord> ReadServerList(const QDomNode& element)
{
    std::vector<ServerRecord> servers;
    // Only children named SERVER become records, in document order; other children are skipped,
    // and an element with none yields an empty vector.
    for (QDomElement child = element.firstChildElement(names::SERVER); !child.isNull();
         child = child.nextSiblingElement(names::SERVER)) {
        servers.push_back(ReadServerElement(child));
    }
    return servers;
}

DirectorySettings ReadDirectories(const QDomNode& element)
{
    DirectorySettings directories;
    // An absent folder element leaves its path empty, which DirectorySettings takes as not set.
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == names::TEMP_FOLDER) {
            directories.m_TempFolder = TextToPath(child.text());
        } else if (child.tagName() == names::PERSISTED_JOBS_FOLDER) {
            directories.m_PersistedJobsFolder = TextToPath(child.text());
        }
    }
    return directories;
}

void AppendTextElement(QDomDocument& document, QDomElement& parent, const QString& tag,
                       const QString& text)
{
    QDomElement element = document.createElement(tag);
    // The element is attached before its text node is added, and an empty text still yields the
    // element.
    parent.appendChild(element);
    // Characters that XML 1.0 forbids are dropped here, so a field holding one reads back without
    // it.
    element.appendChild(document.createTextNode(XmlSafeText(text)));
}

void AppendServerFields(QDomDocument& document, QDomElement& parent, const ServerRecord& server)
{
    AppendTextElement(document, parent, names::NAME, QString::fromStdString(server.m_Name));
    AppendTextElement(document, parent, names::DESCRIPTION,
                      QString::fromStdString(server.m_Description));
    AppendTextElement(document, parent, names::URL, QString::fromStdString(server.m_Url));
    AppendTextElement(document, parent, names::USERNAME, QString::fromStdString(server.m_Username));
    AppendTextElement(document, parent, names::PASSWORD, QString::fromStdString(server.m_Password));
    AppendTextElement(document, parent, names::SSL, FlagText(server.m_SSL));
    AppendTextElement(document, parent, names::VERIFY_PEER, FlagText(server.m_VerifyPeer));
    AppendTextElement(document, parent, names::CERTIFICATE_PATH,
                      PathToText(server.m_CertificatePath));
}

QString PathToText(const boost::filesystem::path& path)
{
    // On Linux a path holds its narrow text as it is; the programs keep it in UTF-8.
    return QString::fromStdString(path.string());
}

boost::filesystem::path TextToPath(const QString& text)
{
    // toStdString yields UTF-8, the inverse of PathToText, so a UTF-8 path survives a write and a
    // read unchanged.
    return boost::filesystem::path(text.toStdString());
}
