# Received J1939 and J1708 messages into the diagnostics decoders and their
# vehicle data store, built from the diagnostics core's sources, the client
# library's value helpers and the decoding tables the generator makes here.
include(${CMAKE_SOURCE_DIR}/apps/diagnostics/core/tablegen.cmake)
qbx_diag_generate_tables(QBX_FUZZ_DIAG_TABLES)
file(GLOB QBX_FUZZ_DIAG_CORE_SOURCES ${CMAKE_SOURCE_DIR}/apps/diagnostics/core/src/*.cpp)
qbx_add_fuzz(diagnostics_decoders_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_decoders_fuzz.cpp
          ${QBX_FUZZ_DIAG_CORE_SOURCES}
          ${QBX_FUZZ_DIAG_TABLES}
          ${CMAKE_SOURCE_DIR}/rp1210client/src/value_helpers.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/apps/diagnostics/core/include
           ${CMAKE_SOURCE_DIR}/rp1210client/include
           ${CMAKE_SOURCE_DIR}/platform/include)
find_package(Threads REQUIRED)
target_link_libraries(diagnostics_decoders_fuzz PRIVATE Threads::Threads)
