#pragma once
// Reading and writing the service's server configuration file "config.xml" and single-server
// definition files. Free functions for the GUI thread; they keep no state between calls.
#include <vector>

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

#include "manager/serverconfiguration/serverrecord.h"

// Reads "config.xml". When the file cannot be read, is not well-formed or its root's "version"
// is not 1, both outputs stay as passed. A "servers" element replaces the whole list, a
// "directories" element both folders.
void LoadServerConfiguration(const QString& path, std::vector<ServerRecord>& servers,
                             DirectorySettings& directories);

// Writes "config.xml". Throws std::runtime_error "Could not open output file for writing!" or
// "Could not write output!"; the file keeps its previous content when either is thrown.
void SaveServerConfiguration(const QString& path, const std::vector<ServerRecord>& servers,
                             const DirectorySettings& directories);

// Reads a server definition file. Throws std::runtime_error "Could not open document!",
// "Could not set XML content!", "Unexpected root element!" or "Unexpected document version!".
ServerRecord ImportServerDefinition(const QString& path);

// Writes a server definition file; throws as SaveServerConfiguration.
void ExportServerDefinition(const QString& path, const ServerRecord& server);

// The record held by a "server" or "ServerDefinition" element.
ServerRecord ReadServerElement(const QDomNode& element);
// The records of a "servers" element, in document order.
std::vector<ServerRecord> ReadServerList(const QDomNode& element);
// The folders of a "directories" element.
DirectorySettings ReadDirectories(const QDomNode& element);

// Appends to `parent` an element named `tag` holding one text node with `text`, also when
// the text is empty (so it is written as a start and an end tag).
void AppendTextElement(QDomDocument& document, QDomElement& parent, const QString& tag,
                       const QString& text);

// A file-system path as text for the functions above and back (UTF-8 on both sides).
QString PathToText(const boost::filesystem::path& path);
boost::filesystem::path TextToPath(const QString& text);
