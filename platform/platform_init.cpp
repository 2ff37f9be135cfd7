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
