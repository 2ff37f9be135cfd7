#pragma once
// Plug-ins for a server entry, or rebuilt from a saved state. Each function returns null after
// logging why through the logger "[PF]".
#include <memory>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "plugins/iplugin.h"

namespace DAZodOravazore {

std::unique_ptr<IPlugin> CreateQueryPlugin(CJob* job, const ServerAddress& server);
std::unique_ptr<IPlugin> CreateDownloadPlugin(CJob* job, const ServerAddress& server);
std::unique_ptr<IPlugin> CreateUploadPlugin(CJob* job, const ServerAddress& server);
// The class is chosen by the saved "remoteAddress".
std::unique_ptr<IPlugin> RestoreDownloadPlugin(CJob* job,
                                               const boost::property_tree::wptree& state);
std::unique_ptr<IPlugin> RestoreUploadPlugin(CJob* job, const boost::property_tree::wptree& state);

// Whether one plug-in serves both addresses: two shares, two simulated servers or two FTP
// servers. An unknown first address is logged and gives false.
bool IsSameAddressKind(const std::wstring& first, const std::wstring& second);

} // namespace DAZodOravazore
