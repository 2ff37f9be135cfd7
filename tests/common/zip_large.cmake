# Archives beyond 4 GiB (sparse inputs, but gigabytes of data through the codec): a program of
# its own, labelled slow.
add_executable(zip_large_tests ${CMAKE_CURRENT_LIST_DIR}/zip_large/zip_large_test.cpp)
target_link_libraries(zip_large_tests PRIVATE hv_testsupport hv_test_main hv_common)
gtest_discover_tests(zip_large_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS slow)
