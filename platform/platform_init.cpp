#include "platform/platform_init.h"

#include <clocale>
#include <locale>

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/path.hpp>

void PlatformInit()
{
    // Paths convert through UTF-8 even under LANG=C, where the default locale would throw
    // on any non-ASCII name.
    boost::filesystem::path::imbue(
        std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet));
    std::setlocale(LC_NUMERIC, "C");
}

#if defined(__SANITIZE_ADDRESS__)
// Debian's log4cxx 1.0 frees its rolling policy with a smaller size than it allocated it
// with; the mismatch is inside the library and harmless to malloc, so AddressSanitizer is
// told not to stop on it. Linked into every program through PlatformInit.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif
