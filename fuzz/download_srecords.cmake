# The firmware download engine's S-record reader.
qbx_add_fuzz(download_srecords_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_srecords_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/firmware/download/src/firmware_image.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/firmware/download/include
           ${CMAKE_SOURCE_DIR}/platform/include)
