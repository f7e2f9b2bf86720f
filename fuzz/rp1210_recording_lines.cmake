# Recording files played back: any text a user kept, edited or cut short.
qbx_add_fuzz(rp1210_recording_lines_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rp1210_recording_lines_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/rp1210client/src/recording.cpp
          ${CMAKE_SOURCE_DIR}/rp1210client/src/message_text.cpp
          ${CMAKE_SOURCE_DIR}/rp1210client/src/report_sink.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/rp1210client/include
           ${CMAKE_SOURCE_DIR}/rp1210client/src
           ${CMAKE_SOURCE_DIR}/rp1210/include
           ${CMAKE_SOURCE_DIR}/platform/include)
