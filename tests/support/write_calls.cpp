/*
 * Scans the key and value pairs of /proc/thread-self/io for syscw: and returns 0 when the file or
 * the key is missing.
 */
#include "tests/support/write_calls.h"

#include <fstream>
#include <string>

unsigned long long WriteCallsOfThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return 0;
}
