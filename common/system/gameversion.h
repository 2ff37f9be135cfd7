#pragma once
#include <cstdint>

// The running program's version, from the version words the build gives it.
class CGameVersion
{
public:
    CGameVersion();

    float GetGameVersion() const { return version; }
    const char* GetGameVersionString() const { return text; }

    float version = 0.0f;
    char text[32] = {};
};

// Fills the version from the program's own version words.
void FindGameVersion(CGameVersion& gameVersion);

// The version formula as a pure function of the four version words.
void ComputeGameVersion(std::uint32_t productMS, std::uint32_t productLS, std::uint32_t fileMS,
                        std::uint32_t fileLS, CGameVersion& gameVersion);
