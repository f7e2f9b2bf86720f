# The adapter configuration INI: any text a user or installer left in the
# Windows directory, read through the same INI text functions the platform's
# private-profile reader uses.
qbx_add_fuzz(adapter_config_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_config_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/selector/src/adapter_config_parse.cpp
          ${CMAKE_SOURCE_DIR}/selector/src/transport_config.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/ini_parser.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/selector/include
           ${CMAKE_SOURCE_DIR}/selector/api/include
           ${CMAKE_SOURCE_DIR}/driver/api/include
           ${CMAKE_SOURCE_DIR}/platform/include
           ${CMAKE_SOURCE_DIR}/platform/src)
