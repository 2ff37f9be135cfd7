#include "platform/platform_init.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/path.hpp>

namespace {

// The variables the C++ library reads to build the environment's locale, strongest first.
const char* const LOCALE_VARIABLES[] = {"LC_ALL",     "LC_CTYPE",    "LC_NUMERIC",  "LC_TIME",
                                        "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LANG"};

bool EnvironmentLocaleUsable()
{
    try {
        std::locale environment("");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The first locale named in the environment that is not installed, for the warning.
const char* MissingLocaleName()
{
    for (const char* variable : LOCALE_VARIABLES) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        try {
            std::locale named(value);
        } catch (const std::runtime_error&) {
            return value;
        }
    }
    return "";
}

// A locale that is not installed makes std::locale("") throw, and with it Boost's path
// conversions and every library that asks for the environment's locale. The process (and
// any child) then runs under C.UTF-8, or C where even that is missing.
void FallBackFromMissingLocale()
{
    if (EnvironmentLocaleUsable()) {
        return;
    }
    const std::string missing = MissingLocaleName();
    const char* fallback = "C.UTF-8";
    setenv("LC_ALL", fallback, 1);
    if (!EnvironmentLocaleUsable()) {
        fallback = "C";
        setenv("LC_ALL", fallback, 1);
    }
    std::fprintf(stderr, "Warning: the locale '%s' is not installed; using %s\n", missing.c_str(),
                 fallback);
}

} // namespace

void PlatformInit()
{
    FallBackFromMissingLocale();
    // Paths convert through UTF-8 even under LANG=C, where the default locale would throw
    // on any non-ASCII name.
    boost::filesystem::path::imbue(
        std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet));
    std::setlocale(LC_NUMERIC, "C");
}

namespace {

// Runs before every static object of default priority, so that the start-up values which
// static initialisers compute from paths (the IPC folder among them) convert the same way
// as everything after the entry point, whatever the locale.
__attribute__((constructor(101))) void PlatformInitBeforeStaticObjects()
{
    PlatformInit();
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Debian's log4cxx 1.0 frees its rolling policy with a smaller size than it allocated it
// with; the mismatch is inside the library and harmless to malloc, so AddressSanitizer is
// told not to stop on it. Linked into every program through PlatformInit.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif
