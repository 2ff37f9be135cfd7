/*
 * Maps each fuzz target name to its entry function. The table is built once on the first call, and
 * every call returns it in the same order.
 */
#include "fuzz/entries/fuzzentries.h"

namespace hv::fuzz {

const std::vector<FuzzEntry>& FuzzEntries()
{
    static const std::vector<FuzzEntry> entries = {
        {"mrf", ReadModelResourceFile},      {"metadata", ReadMetadataDocument},
        {"zip", ExtractZipArchive},          {"savedjobs", RestoreSavedJobs},
        {"request", DispatchServiceRequest}, {"reply", DecodeClientReply},
        {"config", ReadServerConfiguration}, {"registry", ReadRegistryHive},
        {"queuefile", AccessQueueFile},
    };
    return entries;
}

} // namespace hv::fuzz
