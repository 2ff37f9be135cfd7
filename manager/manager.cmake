# The tray application: the window code as a library (so tests link it) and the thin program.
file(GLOB_RECURSE hv_manager_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
# main/ is the program; serverconfiguration/ is a library of its own (serverconfiguration.cmake).
list(FILTER hv_manager_sources EXCLUDE REGEX
     "^${CMAKE_CURRENT_SOURCE_DIR}/(main|serverconfiguration)/")
add_library(hv_manager STATIC ${hv_manager_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/images/images.qrc)
target_include_directories(hv_manager PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(hv_manager PUBLIC hv_client hv_common hv_platform hv_serverconfig
                      Qt5::Widgets)

# Translations are built into <build>/languages, where the program looks for them when it
# runs from the build folder.
set(hv_manager_ts ${CMAKE_CURRENT_SOURCE_DIR}/translations/Tallyrook_de.ts)
set_source_files_properties(${hv_manager_ts} PROPERTIES OUTPUT_LOCATION ${PROJECT_BINARY_DIR}/languages)
qt5_add_translation(hv_manager_qm ${hv_manager_ts})
add_custom_target(hv_manager_translations ALL DEPENDS ${hv_manager_qm})

add_executable(Tallyrook ${CMAKE_CURRENT_SOURCE_DIR}/main/main.cpp)
target_link_libraries(Tallyrook PRIVATE hv_manager Boost::program_options)
add_dependencies(Tallyrook hv_manager_translations)

# The help pages are looked for in "../share/tallyrook" beside the program: copied there in the
# build folder, and installed there with the program and its translations.
include(GNUInstallDirs)
set(hv_manager_help ${CMAKE_CURRENT_SOURCE_DIR}/help/readme.html
                    ${CMAKE_CURRENT_SOURCE_DIR}/help/readme_de.html)
foreach(page IN LISTS hv_manager_help)
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${PROJECT_BINARY_DIR}/share/tallyrook/${name} COPYONLY)
endforeach()
install(TARGETS Tallyrook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${hv_manager_help} DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyrook)
install(FILES ${hv_manager_qm} DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyrook/languages)
