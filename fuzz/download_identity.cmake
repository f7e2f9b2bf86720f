# The firmware download engine's identity parsers: the adapter's answer (its
# search and its fields) and the identity text inside an image.
qbx_add_fuzz(download_identity_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_identity_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/firmware/download/src/firmware_image.cpp
          ${CMAKE_SOURCE_DIR}/firmware/download/src/identity_search.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/firmware/download/include
           ${CMAKE_SOURCE_DIR}/platform/include)
