#pragma once

// Prepares the process for the rest of the platform layer: boost::filesystem::path converts
// through UTF-8 whatever the locale, and LC_NUMERIC stays "C". Call once at the top of main.
void PlatformInit();
