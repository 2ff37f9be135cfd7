// A server configuration file "config.xml" as the service reads it at start and on reload (a
// failure is logged and the service goes on without it) and, in builds with the application,
// as the application's server configuration window reads it and imports a server definition.

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "packagedownloadservice/executive/configuration.h"
#ifdef HV_FUZZ_WITH_APPLICATION
#include "manager/serverconfiguration/serverconfigurationfile.h"
#endif

namespace hv::fuzz {

void ReadServerConfiguration(const std::uint8_t* data, std::size_t size)
{
    const boost::filesystem::path file = ScratchFolder() / "config.xml";
    WriteBytes(file, data, size);
    WithReportedFailures([&] { CConfiguration configuration(file.wstring()); });
#ifdef HV_FUZZ_WITH_APPLICATION
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(QString::fromStdString(file.string()), servers, directories);
    // The same bytes as a server definition file the user imports.
    WithReportedFailures([&] { ImportServerDefinition(QString::fromStdString(file.string())); });
#endif
}

} // namespace hv::fuzz
