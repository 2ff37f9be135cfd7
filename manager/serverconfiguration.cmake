# Reading and writing the service's server configuration file and single-server definitions.
set(hv_serverconfig_dir ${CMAKE_CURRENT_LIST_DIR}/serverconfiguration)
file(GLOB hv_serverconfig_sources CONFIGURE_DEPENDS
  ${hv_serverconfig_dir}/*.cpp ${hv_serverconfig_dir}/*.h)
add_library(hv_serverconfig STATIC ${hv_serverconfig_sources})
target_include_directories(hv_serverconfig PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(hv_serverconfig PUBLIC Qt5::Core Qt5::Xml Boost::filesystem)
