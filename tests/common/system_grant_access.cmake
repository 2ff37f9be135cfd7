# A program that grants access as the user that runs it (the test runs it as "nobody").
add_executable(grant_access_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/grant_access_main.cpp)
target_link_libraries(grant_access_helper PRIVATE hv_common)
add_dependencies(common_tests grant_access_helper)
target_compile_definitions(common_tests PRIVATE
  HV_GRANT_ACCESS_HELPER="$<TARGET_FILE:grant_access_helper>")
