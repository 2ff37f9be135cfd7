#pragma once
// The readers of untrusted bytes, each behind one entry that takes the bytes exactly as the
// reader would get them (a file, a received message). The fuzz targets call these entries, and
// the regression test replays every kept crashing input through the same entries.
//
// An entry lets nothing but a fault escape: what the reader reports as a failure is handled
// the way its callers handle it. std::bad_alloc is never such a report: a damaged length must
// not turn into a huge allocation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hv::fuzz {

using FuzzEntryFunction = void (*)(const std::uint8_t* data, std::size_t size);

struct FuzzEntry
{
    const char* name; // the fuzz target "fuzz_<name>", its seeds and regression folder
    FuzzEntryFunction run;
};

// A model resource file, read as the metadata loader reads "metadata.mrf".
void ReadModelResourceFile(const std::uint8_t* data, std::size_t size);
// A metadata document (XML text) of any version, loaded as ".xml" and as ".mrf".
void ReadMetadataDocument(const std::uint8_t* data, std::size_t size);
// A zip archive extracted into a scratch folder; every file written must stay inside it.
void ExtractZipArchive(const std::uint8_t* data, std::size_t size);
// A saved jobs file, read and every entry rebuilt as the executive restores jobs.
void RestoreSavedJobs(const std::uint8_t* data, std::size_t size);
// A request sent into the service queue as a client sends it, taken off by the listener's
// receive and dispatched to a fake executive.
void DispatchServiceRequest(const std::uint8_t* data, std::size_t size);
// A reply as the client's receiver takes it off its reply queue.
void DecodeClientReply(const std::uint8_t* data, std::size_t size);
// A server configuration file "config.xml", read by the service (and, when the application is
// built, by the application, also as a server definition file).
void ReadServerConfiguration(const std::uint8_t* data, std::size_t size);
// A registry hive file of the registry stand-in.
void ReadRegistryHive(const std::uint8_t* data, std::size_t size);
// A queue file a client wrote: the service queue received from, or a reply queue sent to,
// through the service's own queue access.
void AccessQueueFile(const std::uint8_t* data, std::size_t size);

// Every entry, in a fixed order.
const std::vector<FuzzEntry>& FuzzEntries();

} // namespace hv::fuzz
