# The whole-system download test drives the service through the client library and serves
# packages with the nginx test peer.
target_sources(packagedownloadservice_tests
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../plugins/curl_peers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../plugins/stalling_peer.cpp)
target_link_libraries(packagedownloadservice_tests PRIVATE hv_client)
