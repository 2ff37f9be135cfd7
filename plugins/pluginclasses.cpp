/*
 * Lists the plug-in classes in matching order. Each entry has a maker and a restorer, built from
 * two templates that forward to the class's constructors.
 */
#include "plugins/pluginclasses.h"

#include "plugins/dummynetworkplugin.h"
#include "plugins/ftpnetworkplugin.h"
#include "plugins/httpnetworkplugin.h"
#include "plugins/httpsnetworkplugin.h"
#include "plugins/windowsshareplugin.h"

namespace DAZodOravazore {

namespace {

// Each instantiation decays to a PluginMaker or PluginRestorer pointer for the table.
template <typename Plugin> std::unique_ptr<IPlugin> Create(CJob* job, const ServerAddress& server)
{
    return std::make_unique<Plugin>(job, server);
}

template <typename Plugin>
std::unique_ptr<IPlugin> Restore(CJob* job, const boost::property_tree::wptree& state)
{
    return std::make_unique<Plugin>(job, state);
}

} // namespace

const std::vector<PluginClass>& PluginClasses()
{
    // This function-local static is built once, on the first call. No prefix starts another, so an
    // address matches at most one entry. Only the share, dummy and FTP entries upload.
    static const std::vector<PluginClass> classes = {
        {L"\\\\", true, Create<CWindowsSharePlugin>, Restore<CWindowsSharePlugin>},
        {L"dummy://", true, Create<CDummyNetworkPlugin>, Restore<CDummyNetworkPlugin>},
        {L"ftp://", true, Create<CFTPNetworkPlugin>, Restore<CFTPNetworkPlugin>},
        {L"http://", false, Create<CHTTPNetworkPlugin>, Restore<CHTTPNetworkPlugin>},
        {L"https://", false, Create<CHTTPSNetworkPlugin>, Restore<CHTTPSNetworkPlugin>},
    };
    return classes;
}

} // namespace DAZodOravazore
