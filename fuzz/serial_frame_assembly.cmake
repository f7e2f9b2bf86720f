# Serial frame assembly: the RTS/CTS reader's stream assembly and the DSR/DTR
# receive turn, from the assembly source alone.
qbx_add_fuzz(serial_frame_assembly_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_frame_assembly_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/driver/serial/src/frame_assembly.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/driver/serial/include
           ${CMAKE_SOURCE_DIR}/driver/api/include
           ${CMAKE_SOURCE_DIR}/platform/include)
