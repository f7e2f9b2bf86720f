# Descriptors a USB device returns: outside input for every host.
qbx_add_fuzz(usb_descriptors_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_descriptors_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/usb_descriptors.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/platform/include)
