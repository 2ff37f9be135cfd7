# The end-to-end tests run the real service program when the build has it.
if(TARGET Wayfarel)
  add_dependencies(client_tests Wayfarel)
  target_compile_definitions(client_tests PRIVATE HV_WAYFAREL_PATH="$<TARGET_FILE:Wayfarel>")
endif()
