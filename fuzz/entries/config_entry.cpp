// A server configuration file "config.xml" as the service reads it at start and on reload (a
// failure is logged and the service goes on without it) and, in builds with the application,
// as the application's server configuration window reads it.
#include <new>
#include <stdexcept>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/scratch.h"
#include "packagedownloadservice/executive/configuration.h"
#ifdef HV_FUZZ_WITH_APPLICATION
#include "manager/serverconfiguration/serverconfigurationfile.h"
#endif

namespace hv::fuzz {

void ReadServerConfiguration(const std::uint8_t* data, std::size_t size)
{
    const boost::filesystem::path file = ScratchFolder() / "config.xml";
    WriteBytes(file, data, size);
    try {
        CConfiguration configuration(file.wstring());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
#ifdef HV_FUZZ_WITH_APPLICATION
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(QString::fromStdString(file.string()), servers, directories);
#endif
}

} // namespace hv::fuzz
