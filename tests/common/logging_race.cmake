# The logger-factory race as a program of its own. Labelled for the service too, so that the
# ThreadSanitizer pass, which runs the service's and the client's labels, runs it.
add_executable(logging_race_tests ${CMAKE_CURRENT_LIST_DIR}/logging_race/logging_race_test.cpp)
target_link_libraries(logging_race_tests PRIVATE hv_testsupport hv_test_main hv_common)
add_test(NAME LogFrontEnd.FactorySwitchWhileOtherThreadsTakeLoggers COMMAND logging_race_tests)
set_tests_properties(LogFrontEnd.FactorySwitchWhileOtherThreadsTakeLoggers
                     PROPERTIES LABELS "common;packagedownloadservice")
