/*
 * Expands %NAME% references by scanning for pairs of '%'. Text before each pair is copied, and a
 * set variable's value replaces its pair. Text after the last pair, including any unpaired '%', is
 * copied unchanged.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace hv::platform {

std::string ExpandEnvironmentStrings(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        // An empty name skips getenv. For example, "a%%b" first yields "a%"; the second '%' then
        // finds no partner, so "%b" is copied and the result is "a%%b".
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            pos = close + 1;
        } else if (name.empty()) {
            // "%%": keep one '%' and let the second start the next reference.
            out += '%';
            pos = close;
        } else {
            out.append(text, open, close - open + 1);
            pos = close + 1;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace hv::platform
