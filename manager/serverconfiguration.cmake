# Reading and writing the service's server configuration file and single-server definitions.
set(hv_serverconfig_dir ${CMAKE_CURRENT_LIST_DIR}/serverconfiguration)
file(GLOB hv_serverconfig_sources CONFIGURE_DEPENDS
  ${hv_serverconfig_dir}/*.cpp ${hv_serverconfig_dir}/*.h)
add_library(hv_serverconfig STATIC ${hv_serverconfig_sources})
target_include_directories(hv_serverconfig PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(hv_serverconfig PUBLIC Qt5::Core Qt5::Xml Boost::filesystem)

# hv_manager collects every source below manager/ once this folder is read: these sources
# belong to hv_serverconfig alone, which hv_manager links instead.
function(hv_serverconfig_detach_from_manager)
  if(TARGET hv_manager)
    get_target_property(sources hv_manager SOURCES)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_FUNCTION_LIST_DIR}/serverconfiguration/")
    set_property(TARGET hv_manager PROPERTY SOURCES ${sources})
    target_link_libraries(hv_manager PUBLIC hv_serverconfig)
  endif()
endfunction()
cmake_language(DEFER CALL hv_serverconfig_detach_from_manager)
