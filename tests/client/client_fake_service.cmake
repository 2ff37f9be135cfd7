# A stand-in for the service that the connection tests start as a separate process: it owns
# the service queue, records every request and answers the version, statistics,
# configuration-path and package queries.
add_executable(client_fake_service ${CMAKE_CURRENT_LIST_DIR}/fakeservice/fake_service_main.cpp)
target_link_libraries(client_fake_service PRIVATE hv_common hv_testsupport)
add_dependencies(client_tests client_fake_service)
