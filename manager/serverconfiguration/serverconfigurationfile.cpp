/*
 * Turns server records and folder settings into QDom documents and back through the element
 * helpers. Loading is lenient and returns silently on any problem, while importing throws one
 * message per failure. Both writers start from NewVersionedDocument, append the fields and hand
 * the document to WriteXmlDocument.
 */
#include "manager/serverconfiguration/serverconfigurationfile.h"

#include <stdexcept>

#include "manager/serverconfiguration/serverconfigurationnames.h"
#include "manager/serverconfiguration/serverelementwriting.h"
#include "manager/serverconfiguration/xmldocumentfile.h"

namespace names = ServerConfigurationNames;

namespace {

// Written into each saved file as XML comments, with their leading and trailing spaces.
const QString SERVERS_COMMENT = QStringLiteral(
    " a list of available servers. the child elements to be used are protocol-dependent! ");
const QString DIRECTORIES_COMMENT =
    QStringLiteral(" optional. If not specified or empty %TEMP% will be used ");

} // namespace

void LoadServerConfiguration(const QString& path, std::vector<ServerRecord>& servers,
                             DirectorySettings& directories)
{
    QDomDocument document;
    // Any read failure leaves both outputs untouched, and the caller gets no error.
    if (ReadXmlDocument(path, document) != XmlReadResult::Read) {
        return;
    }
    const QDomElement root = document.documentElement();
    if (DocumentVersion(root) != 1) {
        return;
    }
    // Only direct children of the root are looked at: unknown tags are skipped, and when a tag
    // repeats, the last one wins.
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == names::SERVERS) {
            servers = ReadServerList(child);
        } else if (child.tagName() == names::DIRECTORIES) {
            directories = ReadDirectories(child);
        }
    }
}

void SaveServerConfiguration(const QString& path, const std::vector<ServerRecord>& servers,
                             const DirectorySettings& directories)
{
    QDomDocument document = NewVersionedDocument(names::CONFIGURATION);
    QDomElement root = document.documentElement();
    // The comment goes before the servers element, so a reader of the file sees it above the list.
    root.appendChild(document.createComment(SERVERS_COMMENT));
    QDomElement list = document.createElement(names::SERVERS);
    root.appendChild(list);
    for (const ServerRecord& server : servers) {
        QDomElement element = document.createElement(names::SERVER);
        list.appendChild(element);
        AppendServerFields(document, element, server);
    }
    // The folders are written back as read; one set alone is kept too.
    if (!directories.m_TempFolder.empty() || !directories.m_PersistedJobsFolder.empty()) {
        // When either folder is set, both elements are written, the unset one empty; with neither
        // set, the directories element is left out.
        QDomElement folders = document.createElement(names::DIRECTORIES);
        root.appendChild(folders);
        folders.appendChild(document.createComment(DIRECTORIES_COMMENT));
        AppendTextElement(document, folders, names::TEMP_FOLDER,
                          PathToText(directories.m_TempFolder));
        AppendTextElement(document, folders, names::PERSISTED_JOBS_FOLDER,
                          PathToText(directories.m_PersistedJobsFolder));
    }
    WriteXmlDocument(path, document);
}

ServerRecord ImportServerDefinition(const QString& path)
{
    QDomDocument document;
    // Each read result gets its own message; the switch covers all three results.
    switch (ReadXmlDocument(path, document)) {
    case XmlReadResult::NotOpened:
        throw std::runtime_error("Could not open document!");
    case XmlReadResult::NotWellFormed:
        throw std::runtime_error("Could not set XML content!");
    case XmlReadResult::Read:
        break;
    }
    const QDomElement root = document.documentElement();
    // The root must be the definition element itself, so a config.xml given here is refused.
    if (root.tagName() != names::SERVER_DEFINITION) {
        throw std::runtime_error("Unexpected root element!");
    }
    if (DocumentVersion(root) != 1) {
        throw std::runtime_error("Unexpected document version!");
    }
    // The root is parsed by the same reader as each server element of config.xml, since both hold
    // the same fields.
    return ReadServerElement(root);
}

void ExportServerDefinition(const QString& path, const ServerRecord& server)
{
    QDomDocument document = NewVersionedDocument(names::SERVER_DEFINITION);
    QDomElement root = document.documentElement();
    // The fields go straight under the root, not into a server element, as ImportServerDefinition
    // reads them.
    AppendServerFields(document, root, server);
    WriteXmlDocument(path, document);
}
