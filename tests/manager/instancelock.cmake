# The single-instance lock of the application, taken by processes of their own and of two users.
file(GLOB instancelock_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/instancelock/*.cpp)
add_executable(manager_instancelock_tests ${instancelock_test_sources})
target_link_libraries(manager_instancelock_tests PRIVATE hv_manager hv_testsupport hv_test_main)
gtest_discover_tests(manager_instancelock_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS manager)
