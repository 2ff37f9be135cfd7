/*
 * Builds an FTP plugin from a server entry or a saved state, then hands the certificate path and
 * verify flag to ResolveCertificatePath, which may change both. From a server entry, SSL needs
 * exactly "true" while VerifyPeer stays on unless exactly "false".
 */
#include "plugins/ftpnetworkplugin.h"

#include <boost/property_tree/ptree.hpp>

#include "plugins/pluginservices.h"

namespace DAZodOravazore {

CFTPNetworkPlugin::CFTPNetworkPlugin(CJob* job, const ServerAddress& server)
    : CCURLPluginBase(job, server, PluginType::FTP),
      m_UseSSL(GetProperty(m_ServerAddress, L"SSL") == L"true"),
      m_VerifyPeer(GetProperty(m_ServerAddress, L"VerifyPeer") != L"false"),
      m_CertificatePath(GetProperty(m_ServerAddress, L"CertificatePath"))
{
    ResolveCertificatePath(m_CertificatePath, m_VerifyPeer);
}

CFTPNetworkPlugin::CFTPNetworkPlugin(CJob* job, const boost::property_tree::wptree& state)
    : CCURLPluginBase(job, state, PluginType::FTP), m_UseSSL(state.get<bool>(L"SSL")),
      m_VerifyPeer(state.get<bool>(L"VerifyPeer")),
      m_CertificatePath(state.get<std::wstring>(L"CertificatePath"))
{
    ResolveCertificatePath(m_CertificatePath, m_VerifyPeer);
}

} // namespace DAZodOravazore
