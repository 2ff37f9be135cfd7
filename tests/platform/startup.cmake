# The start-up tests run a probe of the IPC folder's start-up value and the two programs.
add_executable(ipc_folder_probe ${CMAKE_CURRENT_LIST_DIR}/probe/ipc_folder_probe.cpp)
# Whole, as in the application: the client library's start-up code sets the folder.
target_link_libraries(ipc_folder_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,hv_client>"
                                               hv_platform hv_common)
add_dependencies(platform_tests ipc_folder_probe)
foreach(program Wayfarel Tallyrook)
  if(TARGET ${program})
    add_dependencies(platform_tests ${program})
  endif()
endforeach()
if(TARGET Tallyrook)
  target_compile_definitions(platform_tests PRIVATE HV_WITH_APPLICATION=1)
endif()
