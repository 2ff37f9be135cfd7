// Writes the sample packages of the local set-up: a base with a delta packed into a Windows
// share folder as uploads pack them, and a copy of the base under a new UUID in the map
// package folder. Prints one line per package: its role, UUID and name.
#include <iostream>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/temporaryfolder.h"
#include "platform/platform_init.h"
#include "tools/samplepackages/samplepackages.h"

namespace fs = boost::filesystem;

namespace {

void Print(const char* role, const SamplePackage& package)
{
    std::cout << role << ' ' << package.uid << ' ' << package.name << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    if (argc != 3) {
        std::cerr << "Usage: SamplePackages SHARE_FOLDER MAP_PACKAGE_FOLDER\n";
        return 3;
    }
    try {
        const CTemporaryFolder work("hv-sample-%%%%-%%%%");
        const SamplePackages packages =
            WriteSamplePackages(work.path(), fs::absolute(argv[1]), fs::absolute(argv[2]));
        Print("base", packages.base);
        Print("delta", packages.delta);
        Print("copy", packages.copy);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "SamplePackages: " << e.what() << '\n';
        return 1;
    }
}
