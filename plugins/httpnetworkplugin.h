#pragma once
// Queries and downloads packages over HTTP, without TLS.
#include "plugins/curlpluginbase.h"

namespace DAZodOravazore {

class CHTTPNetworkPlugin : public CCURLPluginBase
{
public:
    CHTTPNetworkPlugin(CJob* job, const ServerAddress& server);
    CHTTPNetworkPlugin(CJob* job, const boost::property_tree::wptree& state);

    bool UsesSSL() const override { return false; }
    bool VerifiesPeer() const override;
    std::wstring GetCertificatePath() const override;
};

} // namespace DAZodOravazore
