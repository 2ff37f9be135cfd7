// The map package transfer service.
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/host/serviceparts.h"
#include "packagedownloadservice/host/wayfarelmain.h"
#include "platform/platform_init.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the blocked control signals.
    hv::platform::scm::BlockControlSignals();
    PlatformInit();
    return WayfarelMain(argc, argv, [] {
        return std::make_unique<DAZodOravazore::CExecutive>(ServiceExecutiveParts());
    });
}
