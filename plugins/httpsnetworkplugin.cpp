/*
 * Builds the HTTPS plug-in from a server entry or from a saved state, reading the
 * peer-verification flag and the certificate path, then passing both to ResolveCertificatePath.
 */
#include "plugins/httpsnetworkplugin.h"

#include <boost/property_tree/ptree.hpp>

#include "plugins/pluginservices.h"

namespace DAZodOravazore {

CHTTPSNetworkPlugin::CHTTPSNetworkPlugin(CJob* job, const ServerAddress& server)
    : CCURLPluginBase(job, server, PluginType::HTTPS),
      m_VerifyPeer(GetProperty(m_ServerAddress, L"VerifyPeer") != L"false"),
      m_CertificatePath(GetProperty(m_ServerAddress, L"CertificatePath"))
{
    ResolveCertificatePath(m_CertificatePath, m_VerifyPeer);
}

CHTTPSNetworkPlugin::CHTTPSNetworkPlugin(CJob* job, const boost::property_tree::wptree& state)
    : CCURLPluginBase(job, state, PluginType::HTTPS), m_VerifyPeer(state.get<bool>(L"VerifyPeer")),
      m_CertificatePath(state.get<std::wstring>(L"CertificatePath"))
{
    ResolveCertificatePath(m_CertificatePath, m_VerifyPeer);
}

} // namespace DAZodOravazore
