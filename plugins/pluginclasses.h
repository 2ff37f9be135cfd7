#pragma once
// The plug-in classes by the start of the server address they serve.
#include <memory>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "plugins/iplugin.h"

namespace DAZodOravazore {

using PluginMaker = std::unique_ptr<IPlugin> (*)(CJob* job, const ServerAddress& server);
using PluginRestorer = std::unique_ptr<IPlugin> (*)(CJob* job,
                                                    const boost::property_tree::wptree& state);

struct PluginClass
{
    // Compared case-insensitively with the start of the address.
    const wchar_t* prefix;
    // The class can upload (every class can query and download).
    bool uploads;
    // Null while this service holds no such class: its addresses are refused like unknown
    // ones.
    PluginMaker create;
    PluginRestorer restore;
};

// In the order in which an address is matched; the first match decides.
const std::vector<PluginClass>& PluginClasses();

} // namespace DAZodOravazore
