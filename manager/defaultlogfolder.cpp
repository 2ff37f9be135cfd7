/*
 * Appends the fixed vendor, tool and "logs" folder names to the shared program data folder, or
 * returns an empty path when that folder is unknown.
 */
#include "manager/defaultlogfolder.h"

#include "platform/known_folders.h"

boost::filesystem::path defaultLogFolder()
{
    const boost::filesystem::path programData = hv::platform::ProgramDataFolder();
    if (programData.empty())
        return {};
    return programData / "Brannoc Games" / "Harrowvane Map Transfer Tools" / "logs";
}
