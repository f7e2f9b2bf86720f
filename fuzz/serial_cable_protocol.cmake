# The virtual serial cable's message decoder (what a simulator or a PC port
# reads from its socket).
qbx_add_fuzz(serial_cable_protocol_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_cable_protocol_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/serial_cable_protocol.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/platform/src ${CMAKE_SOURCE_DIR}/platform/include)
