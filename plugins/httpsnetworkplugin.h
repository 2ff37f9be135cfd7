#pragma once
// Queries and downloads packages over HTTPS; the peer is verified unless the server entry's
// "VerifyPeer" is exactly "false".
#include "plugins/curlpluginbase.h"

namespace DAZodOravazore {

class CHTTPSNetworkPlugin : public CCURLPluginBase
{
public:
    CHTTPSNetworkPlugin(CJob* job, const ServerAddress& server);
    // Reads the required "VerifyPeer" and "CertificatePath".
    CHTTPSNetworkPlugin(CJob* job, const boost::property_tree::wptree& state);

    bool UsesSSL() const override { return true; }
    bool VerifiesPeer() const override { return UsesSSL() && m_VerifyPeer; }
    std::wstring GetCertificatePath() const override { return m_CertificatePath; }

private:
    bool m_VerifyPeer = true;
    std::wstring m_CertificatePath;
};

} // namespace DAZodOravazore
