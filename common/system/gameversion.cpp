/*
 * Builds the program's version as a float and as text from four 32-bit version words, each holding
 * a high and a low 16-bit half. The constructor reads the build's words through FindGameVersion,
 * and ComputeGameVersion does the arithmetic, so it can be fed any words.
 */
#include "common/system/gameversion.h"

#include <cmath>
#include <cstdio>

#include "common/logging/assertion.h"
#include "platform/version_words.h"

namespace {
double High(std::uint32_t word)
{
    return static_cast<double>(word >> 16);
}
double Low(std::uint32_t word)
{
    return static_cast<double>(word & 0xFFFF);
}
} // namespace

CGameVersion::CGameVersion()
{
    FindGameVersion(*this);
    // The version must come out positive, so product words of all zeros are treated as an error.
    HV_CHECK(GetGameVersion() > 0);
}

void FindGameVersion(CGameVersion& gameVersion)
{
    const hv::platform::VersionWords& words = hv::platform::kProgramVersion;
    ComputeGameVersion(words.productMS, words.productLS, words.fileMS, words.fileLS, gameVersion);
}

void ComputeGameVersion(std::uint32_t productMS, std::uint32_t productLS, std::uint32_t fileMS,
                        std::uint32_t fileLS, CGameVersion& gameVersion)
{
    // Example: productMS 0x00040001 and productLS 0x00020003 give 4 + 0.1 + 0.02 + 0.003 = 4.123.
    const double product =
        High(productMS) + Low(productMS) * 0.1 + High(productLS) * 0.01 + Low(productLS) * 0.001;
    const double file = Low(fileMS) * 0.1 + High(fileLS) * 0.01 + Low(fileLS) * 0.001;
    const double value = product + file * 0.001;
    // When the file part is zero, only "%.3f" is printed, for example "4.123". A file part of
    // 0.012 instead gives value 4.123012 and the text "4.123.012".
    if (file > 0.0005) {
        // Rounded, not truncated: 0.035 * 1000 is 34.99999... in binary floating point.
        std::snprintf(gameVersion.text, sizeof gameVersion.text, "%.3f.%03ld", value,
                      std::lround(file * 1000));
    } else {
        std::snprintf(gameVersion.text, sizeof gameVersion.text, "%.3f", value);
    }
    gameVersion.version = static_cast<float>(value);
}
