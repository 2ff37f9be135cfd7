# The whole application under Xvfb with the trayer tray host (skipped without them).
find_package(X11)
find_program(HV_XVFB Xvfb)
find_program(HV_TRAYER trayer)
if(X11_FOUND)
  add_executable(tallyrook_xclose ${CMAKE_CURRENT_LIST_DIR}/app/xclose.cpp)
  target_link_libraries(tallyrook_xclose PRIVATE ${X11_LIBRARIES})
  target_include_directories(tallyrook_xclose PRIVATE ${X11_INCLUDE_DIR})
  add_test(NAME manager_application_under_xvfb
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/app/tallyrook_xvfb_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/test-artefacts/tallyrook)
  set_tests_properties(manager_application_under_xvfb PROPERTIES
    TIMEOUT 180 LABELS manager SKIP_RETURN_CODE 77)
endif()
