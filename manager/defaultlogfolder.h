#pragma once
// The application's default log folder below the shared program data folder; empty when
// that folder is unknown.
#include <boost/filesystem/path.hpp>

boost::filesystem::path defaultLogFolder();
