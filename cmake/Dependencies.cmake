# Every dependency comes from Debian's packages; nothing is vendored or downloaded.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS
  program_options filesystem system serialization wserialization date_time
  stacktrace_backtrace)
find_package(log4cxx REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
if(HV_BUILD_MANAGER)
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Xml LinguistTools)
endif()
if(HV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
