# Widget tests of the main window: their own main creates the QApplication (offscreen).
file(GLOB manager_window_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/window/*.cpp)
add_executable(manager_window_tests ${manager_window_test_sources})
target_link_libraries(manager_window_tests PRIVATE hv_manager hv_testsupport)
gtest_discover_tests(manager_window_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS manager
                     ENVIRONMENT QT_QPA_PLATFORM=offscreen)
add_dependencies(manager_window_tests hv_manager_translations)
# The first-run tests run scripts/run-local.sh with this build's service and sample writer.
if(TARGET Wayfarel AND TARGET SamplePackages)
  add_dependencies(manager_window_tests Wayfarel SamplePackages)
endif()
# The same first-run tests on an X display under Xvfb (skipped without Xvfb).
add_test(NAME manager_firstrun_under_xvfb
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/firstrun_xvfb_test.sh
                 $<TARGET_FILE:manager_window_tests>)
set_tests_properties(manager_firstrun_under_xvfb PROPERTIES
  LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
