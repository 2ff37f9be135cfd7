// Prints the IPC folder as the client library set it before the entry point, and as the
// registry gives it after the entry point, for the start-up tests.
#include <iostream>

#include "client/registryfunctions.h"
#include "common/system/conversions.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"

int main()
{
    const std::wstring atEntry = hv::platform::GetIPCFolder();
    PlatformInit();
    std::cout << "entry=" << WideToNarrow(atEntry) << "\n"
              << "after="
              << WideToNarrow(ReadRegistryFolder("SOFTWARE\\Brannoc Games\\Configuration\\4.1\\",
                                                 "IPCFolder"))
              << "\n"
              << "shared=" << hv::platform::SharedDirectory() << "\n";
    return 0;
}
