/*
 * Plain HTTP plug-in: both constructors pass PluginType::HTTP to the cURL base, and the two TLS
 * options throw because UsesSSL is false here.
 */
#include "plugins/httpnetworkplugin.h"

#include <stdexcept>

namespace DAZodOravazore {

CHTTPNetworkPlugin::CHTTPNetworkPlugin(CJob* job, const ServerAddress& server)
    : CCURLPluginBase(job, server, PluginType::HTTP)
{
}

CHTTPNetworkPlugin::CHTTPNetworkPlugin(CJob* job, const boost::property_tree::wptree& state)
    : CCURLPluginBase(job, state, PluginType::HTTP)
{
}

bool CHTTPNetworkPlugin::VerifiesPeer() const
{
    // Callers must check UsesSSL before asking for either TLS option.
    throw std::runtime_error("Option not supported!");
}

std::wstring CHTTPNetworkPlugin::GetCertificatePath() const
{
    throw std::runtime_error("Option not supported!");
}

} // namespace DAZodOravazore
