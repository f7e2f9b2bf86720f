# Messages a virtual USB device and its host exchange: each end decodes what
# the other sends.
qbx_add_fuzz(usb_virtual_protocol_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_virtual_protocol_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/usb_virtual_protocol.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/src)
