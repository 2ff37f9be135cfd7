#include "plugins/pluginservices.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"

namespace DAZodOravazore {

std::wstring GetProperty(const ServerAddress& server, const std::wstring& key)
{
    const auto found = server.m_Properties.find(key);
    return found == server.m_Properties.end() ? std::wstring() : found->second;
}

std::wstring MakeUniqueFileName(const std::wstring& folder, const std::string& extension)
{
    const std::wstring name =
        NarrowToWide(boost::uuids::to_string(boost::uuids::random_generator()()) + extension);
    if (folder.empty()) {
        return name;
    }
    return folder.back() == L'/' ? folder + name : folder + L'/' + name;
}

} // namespace DAZodOravazore
