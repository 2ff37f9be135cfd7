#include "packagedownloadservice/jobs/temporarynames.h"

#include <regex>

namespace DAZodOravazore {

bool IsUuidText(const std::wstring& name)
{
    static const std::wregex uuid(
        L"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return std::regex_match(name, uuid);
}

} // namespace DAZodOravazore
