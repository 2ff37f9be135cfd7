# The end-to-end tests start the real service program.
if(TARGET Wayfarel)
  add_dependencies(packagedownloadservice_tests Wayfarel)
endif()
