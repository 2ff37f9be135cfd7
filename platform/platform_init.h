#pragma once

// Prepares the process for the rest of the platform layer: a locale named in the environment
// that is not installed gives way to C.UTF-8 (one warning on stderr), boost::filesystem::path
// converts through UTF-8 whatever the locale, and LC_NUMERIC stays "C". It runs by itself
// before the program's static objects are built; main calls it once more at its top.
void PlatformInit();
