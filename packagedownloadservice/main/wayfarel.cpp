// The map package transfer service.
#include <malloc.h>

#include <cstdlib>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/host/serviceparts.h"
#include "packagedownloadservice/host/wayfarelmain.h"
#include "platform/platform_init.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the blocked control signals.
    hv::platform::scm::BlockControlSignals();
    // Every job runs on threads of its own; with an allocator arena per thread, what finished
    // transfers freed stays spread over dozens of arenas. Two are plenty for a service that
    // waits on the network. MALLOC_ARENA_MAX still decides where it is set.
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        ::mallopt(M_ARENA_MAX, 2);
    }
    PlatformInit();
    return WayfarelMain(argc, argv, [] {
        return std::make_unique<DAZodOravazore::CExecutive>(ServiceExecutiveParts());
    });
}
