# Send messages and command-19 data as applications hand them to the RP1210
# library: the checks that keep them off the adapter, and the J1939 identifier
# built from a message that passed.
qbx_add_fuzz(rp1210_send_validation_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rp1210_send_validation_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/rp1210/src/formats.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/rp1210/src
           ${CMAKE_SOURCE_DIR}/rp1210/include
           ${CMAKE_SOURCE_DIR}/driver/api/include
           ${CMAKE_SOURCE_DIR}/platform/include)
