# The configuration a USB device returns, as the USB host layer accepts it.
qbx_add_fuzz(usb_adapter_config_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_adapter_config_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/driver/usb/src/adapter_configuration.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/driver/usb/include ${CMAKE_SOURCE_DIR}/platform/include)
