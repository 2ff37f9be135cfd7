#pragma once
// Reading and atomically replacing a registry hive file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/registry_document.h"

namespace hv::platform::registry_detail {

// Reads the whole file; a missing file reads as empty.
long ReadHiveFile(const boost::filesystem::path& file, std::string& text);

// The parsed hive, shared between callers. The file is read and parsed again only when it
// changed since: another file under the name, another size, modification or status change
// time, or a change so recent that a second one within the file system's timestamp
// granularity could go unseen. A missing file is an empty hive. Malformed section headers
// are reported as warnings when the file is parsed.
long LoadHiveDocument(const boost::filesystem::path& file,
                      std::shared_ptr<const CRegistryDocument>& document);

// Where SetRegistryWarningLog sends warnings.
void SetWarningLog(void (*log)(const char* line));

// How many times this process has read a hive file through LoadHiveDocument.
std::uint64_t HiveFileReads();

// Under the hive's advisory lock: reads the file, lets `edit` change the document and, when
// it reports a change, writes the new text to a temporary file and renames it into place.
// `edit` returns a registry error; nothing is written unless it is ERROR_SUCCESS.
using HiveEdit = std::function<long(CRegistryDocument& document, bool& changed)>;
long UpdateHiveFile(const boost::filesystem::path& file, bool privateFile, const HiveEdit& edit);

} // namespace hv::platform::registry_detail
