/*
 * Checks a name against the lower-case text form of a UUID.
 */
#include "packagedownloadservice/jobs/temporarynames.h"

namespace DAZodOravazore {

bool IsUuidText(const std::wstring& name)
{
    if (name.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Positions 8, 13, 18 and 23 must hold '-', and every other position must be 0-9 or a-f.
        // An upper-case 'A' anywhere fails.
        if (dash ? c != L'-' : !((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace DAZodOravazore
