// Runs GrantUsersFullAccess on its argument as whichever user starts it: exit code 0 when
// it reports success, 1 when it reports failure, 2 on a usage error.
#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "platform/platform_init.h"

int main(int argc, char** argv)
{
    PlatformInit();
    if (argc != 2) {
        return 2;
    }
    return GrantUsersFullAccess(NarrowToWide(argv[1])) ? 0 : 1;
}
