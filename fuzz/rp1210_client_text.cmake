# RP1210 messages as a vendor's library hands them back, and the INI values the
# RP1210 discovery cleans: both come from outside the system.
set(QBX_FUZZ_RP1210CLIENT_DIR ${CMAKE_SOURCE_DIR}/rp1210client)
qbx_add_fuzz(rp1210_client_text_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rp1210_client_text_fuzz.cpp
          ${QBX_FUZZ_RP1210CLIENT_DIR}/src/message_text.cpp
          ${QBX_FUZZ_RP1210CLIENT_DIR}/src/report_sink.cpp
          ${QBX_FUZZ_RP1210CLIENT_DIR}/src/text_helpers.cpp
          ${QBX_FUZZ_RP1210CLIENT_DIR}/src/value_helpers.cpp
          ${QBX_FUZZ_RP1210CLIENT_DIR}/src/message_builders.cpp
  INCLUDES ${QBX_FUZZ_RP1210CLIENT_DIR}/include
           ${QBX_FUZZ_RP1210CLIENT_DIR}/src
           ${CMAKE_SOURCE_DIR}/rp1210/include
           ${CMAKE_SOURCE_DIR}/platform/include)
