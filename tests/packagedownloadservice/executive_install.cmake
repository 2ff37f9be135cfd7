# The installation tests write real map packages with the model's own writer.
target_sources(packagedownloadservice_tests
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../common/maploading_packages.cpp)
