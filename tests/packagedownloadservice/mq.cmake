# A separate client process for the message-queue tests: it talks to the server over real
# queue files and checks the replies byte for byte.
add_executable(mq_test_client ${CMAKE_CURRENT_LIST_DIR}/mq_client/mq_test_client.cpp)
target_include_directories(mq_test_client PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(mq_test_client PRIVATE hv_common)
add_dependencies(packagedownloadservice_tests mq_test_client)
target_compile_definitions(packagedownloadservice_tests
  PRIVATE HV_MQ_TEST_CLIENT="$<TARGET_FILE:mq_test_client>")
