#pragma once
// Writing one server's eight elements, shared by the configuration and the definition file.
#include <QDomDocument>
#include <QDomElement>

#include "manager/serverconfiguration/serverrecord.h"

// Appends "name", "description", "url", "username", "password", "SSL", "VerifyPeer" and
// "CertificatePath", in this order, each with its text (empty texts included).
void AppendServerFields(QDomDocument& document, QDomElement& parent, const ServerRecord& server);
