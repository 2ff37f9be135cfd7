# The server configuration file functions, with the service's reading of what they write.
file(GLOB serverconfig_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/serverconfig/*.cpp)
add_executable(serverconfig_tests ${serverconfig_test_sources})
target_link_libraries(serverconfig_tests PRIVATE hv_serverconfig hv_service hv_testsupport
                                                 hv_test_main)
gtest_discover_tests(serverconfig_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS manager)
