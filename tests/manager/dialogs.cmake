# Widget tests of the application's dialogs, with the offscreen main of the window tests.
file(GLOB manager_dialogs_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dialogs/*.cpp)
add_executable(manager_dialogs_tests ${manager_dialogs_test_sources}
               ${CMAKE_CURRENT_LIST_DIR}/window/test_main.cpp)
target_link_libraries(manager_dialogs_tests PRIVATE hv_manager hv_testsupport)
# The dialogs' places count under a window manager only: run by the test below.
gtest_discover_tests(manager_dialogs_tests DISCOVERY_MODE PRE_TEST
                     TEST_FILTER -Dialogs/DialogPlace.*
                     PROPERTIES LABELS manager
                     ENVIRONMENT QT_QPA_PLATFORM=offscreen)
add_dependencies(manager_dialogs_tests hv_manager_translations)
# The dialogs' places under the openbox window manager on Xvfb (skipped without them).
add_test(NAME manager_dialogs_under_window_manager
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/under_window_manager.sh
                 $<TARGET_FILE:manager_dialogs_tests> --gtest_filter=Dialogs/DialogPlace.*)
set_tests_properties(manager_dialogs_under_window_manager PROPERTIES
  LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
