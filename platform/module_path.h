#pragma once
// The running program's own file.
#include <boost/filesystem/path.hpp>

namespace hv::platform {
// Base address of the loaded object that contains this code (the program: the platform
// layer is linked statically); null when the lookup fails. Takes no reference.
const void* OwnModuleBase();
// The program file, read from /proc/self/exe; empty with `error` set to errno on failure.
boost::filesystem::path OwnExecutablePath(int& error);
} // namespace hv::platform
