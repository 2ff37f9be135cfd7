#pragma once
// Reading and atomically replacing a registry hive file.
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/registry_document.h"

namespace hv::platform::registry_detail {

// Reads the whole file; a missing file reads as empty.
long ReadHiveFile(const boost::filesystem::path& file, std::string& text);

// Under the hive's advisory lock: reads the file, lets `edit` change the document and, when
// it reports a change, writes the new text to a temporary file and renames it into place.
// `edit` returns a registry error; nothing is written unless it is ERROR_SUCCESS.
using HiveEdit = std::function<long(CRegistryDocument& document, bool& changed)>;
long UpdateHiveFile(const boost::filesystem::path& file, bool privateFile, const HiveEdit& edit);

} // namespace hv::platform::registry_detail
