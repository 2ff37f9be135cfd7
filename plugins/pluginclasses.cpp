#include "plugins/pluginclasses.h"

namespace DAZodOravazore {

const std::vector<PluginClass>& PluginClasses()
{
    static const std::vector<PluginClass> classes = {
        {L"\\\\", true, nullptr, nullptr},      {L"dummy://", true, nullptr, nullptr},
        {L"ftp://", true, nullptr, nullptr},    {L"http://", false, nullptr, nullptr},
        {L"https://", false, nullptr, nullptr},
    };
    return classes;
}

} // namespace DAZodOravazore
