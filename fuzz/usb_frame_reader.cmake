# What the USB reader makes of the bulk IN pipe's bytes: frame assembly and the
# receive ring behind it. Adapter bytes are outside input.
qbx_add_fuzz(usb_frame_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_frame_reader_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/driver/usb/src/frame_assembler.cpp
          ${CMAKE_SOURCE_DIR}/driver/usb/src/receive_ring.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/driver/usb/include ${CMAKE_SOURCE_DIR}/platform/include)
