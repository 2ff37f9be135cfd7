// One libFuzzer target per entry: compiled once per target with HV_FUZZ_TARGET naming the
// entry (fuzz/entries/fuzzentries.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "platform/platform_init.h"

namespace {

hv::fuzz::FuzzEntryFunction g_Entry = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PlatformInit();
    for (const hv::fuzz::FuzzEntry& entry : hv::fuzz::FuzzEntries()) {
        if (std::strcmp(entry.name, HV_FUZZ_TARGET) == 0) {
            g_Entry = entry.run;
        }
    }
    hv::fuzz::FuzzCheck(g_Entry != nullptr, "no entry of that name");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_Entry(data, size);
    return 0;
}
