/*
 * Test entry point: PlatformInit runs first, then Google Test reads its arguments and runs the
 * tests.
 */
#include <gtest/gtest.h>

#include "platform/platform_init.h"

int main(int argc, char** argv)
{
    PlatformInit();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
