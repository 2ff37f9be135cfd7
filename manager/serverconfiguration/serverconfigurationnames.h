/*
 * Reading and writing use these same constants, so renaming one changes both the format read and
 * the format written. Being inline, each name is one object across all translation units. The
 * mixed case of SSL, VerifyPeer, CertificatePath and ServerDefinition must stay exactly as it is.
 */
#pragma once
// Element, attribute and value names of the server configuration file and the server
// definition file; compared case-sensitively.
#include <QString>

namespace ServerConfigurationNames {

inline const QString CONFIGURATION = QStringLiteral("configuration");
// Root attribute holding the document version; LoadServerConfiguration and ImportServerDefinition
// accept only 1.
inline const QString VERSION = QStringLiteral("version");
inline const QString SERVERS = QStringLiteral("servers");
inline const QString SERVER = QStringLiteral("server");
inline const QString DIRECTORIES = QStringLiteral("directories");
inline const QString TEMP_FOLDER = QStringLiteral("tempfolder");
inline const QString PERSISTED_JOBS_FOLDER = QStringLiteral("persistedjobsfolder");
inline const QString URL = QStringLiteral("url");
inline const QString USERNAME = QStringLiteral("username");
inline const QString PASSWORD = QStringLiteral("password");
inline const QString SSL = QStringLiteral("SSL");
inline const QString VERIFY_PEER = QStringLiteral("VerifyPeer");
inline const QString DESCRIPTION = QStringLiteral("description");
inline const QString NAME = QStringLiteral("name");
inline const QString CERTIFICATE_PATH = QStringLiteral("CertificatePath");
inline const QString TRUE_TEXT = QStringLiteral("true");
inline const QString FALSE_TEXT = QStringLiteral("false");
inline const QString SERVER_DEFINITION = QStringLiteral("ServerDefinition");

} // namespace ServerConfigurationNames
