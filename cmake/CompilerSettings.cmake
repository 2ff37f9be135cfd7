find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT DEFINED ENV{CI})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Boost.Interprocess must keep its queue files in our IPC folder: every translation
# unit sees the same configuration before any Boost header.
add_compile_options(-include ${PROJECT_SOURCE_DIR}/platform/ipc_config.h)

# Failed boost and program checks are logged and processing goes on.
add_compile_definitions(BOOST_ENABLE_ASSERT_HANDLER BOOST_STACKTRACE_LINK
                        BOOST_FILESYSTEM_NO_DEPRECATED)

if(HV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
