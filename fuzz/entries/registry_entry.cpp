// A hive file of the registry stand-in, which a person may have edited: every section and value
// line it holds is looked up and parsed, the programs' own values are read through the file
// API, and a value written into it must read back unchanged.
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "platform/registry.h"
#include "platform/registry_document.h"

namespace hv::fuzz {

namespace reg = hv::platform;

namespace {

constexpr const char* kConfigurationKey = "SOFTWARE\\Brannoc Games\\Configuration\\4.1";

// Looks up every value line under the section it stands in.
void ReadEveryLine(const std::string& text)
{
    const reg::registry_detail::CRegistryDocument document(text);
    std::istringstream lines(text);
    std::string line;
    std::string key;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            const std::size_t end = line.find(']');
            reg::registry_detail::NormalizeKeyPath(
                line.substr(1, end == std::string::npos ? std::string::npos : end - 1), key);
            document.KeyExists(key);
            continue;
        }
        const std::size_t equals = line.find('=');
        std::string valueText;
        if (equals != std::string::npos &&
            document.FindValue(key, line.substr(0, equals), valueText)) {
            reg::RegistryValue value;
            reg::registry_detail::ParseValue(valueText, value);
            value.Text();
        }
    }
}

void QueryThroughKey(const reg::CRegistryKey& key, const char* name)
{
    reg::RegistryValue value;
    key.QueryValue(name, value);
    std::uint32_t type = 0;
    std::uint32_t size = 4;
    char small[4];
    key.QueryValue(name, &type, small, &size);
}

} // namespace

void ReadRegistryHive(const std::uint8_t* data, std::size_t size)
{
    const boost::filesystem::path file = ScratchFolder() / "registry-user.ini";
    static const bool hiveSet = (::setenv("HV_REGISTRY_HKCU", file.c_str(), 1), true);
    (void)hiveSet;
    WriteBytes(file, data, size);
    ReadEveryLine(std::string(reinterpret_cast<const char*>(data), size));

    reg::CRegistryKey key;
    if (key.Open(reg::RegistryHive::CurrentUser, kConfigurationKey, reg::RegistryAccess::Read) ==
        reg::ERROR_SUCCESS) {
        QueryThroughKey(key, "MapPackagePath");
        QueryThroughKey(key, "IPCFolder");
    }
    reg::CRegistryKey writable;
    if (writable.Create(reg::RegistryHive::CurrentUser, kConfigurationKey) == reg::ERROR_SUCCESS &&
        writable.SetString("FuzzWritten", "written value") == reg::ERROR_SUCCESS) {
        reg::RegistryValue value;
        FuzzCheck(writable.QueryValue("FuzzWritten", value) == reg::ERROR_SUCCESS &&
                      value.Text() == "written value",
                  "a value written into the hive does not read back");
        writable.DeleteValue("FuzzWritten");
    }
    reg::DeleteRegistryTree(reg::RegistryHive::CurrentUser, kConfigurationKey);
}

} // namespace hv::fuzz
