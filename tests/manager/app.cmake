# The whole application under Xvfb with the trayer tray host (skipped without them; some with
# the openbox window manager), with
# its X helpers and a second client of the service.
find_package(X11)
find_program(HV_XVFB Xvfb)
find_program(HV_TRAYER trayer)
if(X11_FOUND AND X11_XTest_FOUND)
  add_library(tallyrook_xwindows STATIC ${CMAKE_CURRENT_LIST_DIR}/app/xwindows.cpp)
  target_include_directories(tallyrook_xwindows PUBLIC ${X11_INCLUDE_DIR})
  target_link_libraries(tallyrook_xwindows PUBLIC ${X11_LIBRARIES})
  add_executable(tallyrook_xclose ${CMAKE_CURRENT_LIST_DIR}/app/xclose.cpp)
  target_link_libraries(tallyrook_xclose PRIVATE tallyrook_xwindows)
  add_executable(tallyrook_xprobe ${CMAKE_CURRENT_LIST_DIR}/app/xprobe.cpp)
  target_link_libraries(tallyrook_xprobe PRIVATE tallyrook_xwindows ${X11_XTest_LIB})
  add_executable(tallyrook_service_requests ${CMAKE_CURRENT_LIST_DIR}/app/servicerequests.cpp)
  target_link_libraries(tallyrook_service_requests PRIVATE hv_client)
  # The tests on an X server run one at a time: Xvfb servers started together race for a
  # display number, and a test that kills its server leaves a stale lock for the next to take.
  add_test(NAME manager_application_under_xvfb
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_xvfb_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook)
  set_tests_properties(manager_application_under_xvfb PROPERTIES
    LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
  add_test(NAME manager_application_display_loss
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_display_loss_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook-display-loss)
  set_tests_properties(manager_application_display_loss PROPERTIES
    LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
  add_test(NAME manager_application_idle_service_loss
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_idle_service_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook-idle-service)
  set_tests_properties(manager_application_idle_service_loss PROPERTIES
    LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
  add_test(NAME manager_application_geometry_under_window_manager
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_geometry_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook-geometry)
  set_tests_properties(manager_application_geometry_under_window_manager PROPERTIES
    LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
  add_test(NAME manager_application_many_transfers
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_many_transfers_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook-many-transfers)
  set_tests_properties(manager_application_many_transfers PROPERTIES
    LABELS manager SKIP_RETURN_CODE 77 RESOURCE_LOCK x_display)
endif()
