# The vendor INI and its protocol parameters, and the adapter's version text:
# files anyone with the Windows directory can edit, and text from a device.
set(QBX_FUZZ_RP1210_DIR ${CMAKE_SOURCE_DIR}/rp1210)
qbx_add_fuzz(rp1210_vendor_ini_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rp1210_vendor_ini_fuzz.cpp
          ${QBX_FUZZ_RP1210_DIR}/src/vendor_ini.cpp
          ${QBX_FUZZ_RP1210_DIR}/src/protocol_params.cpp
          ${QBX_FUZZ_RP1210_DIR}/src/adapter_version.cpp
          ${QBX_FUZZ_RP1210_DIR}/src/formats.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/ini_parser.cpp
  INCLUDES ${QBX_FUZZ_RP1210_DIR}/src
           ${QBX_FUZZ_RP1210_DIR}/include
           ${CMAKE_SOURCE_DIR}/driver/api/include
           ${CMAKE_SOURCE_DIR}/platform/include
           ${CMAKE_SOURCE_DIR}/platform/src)
