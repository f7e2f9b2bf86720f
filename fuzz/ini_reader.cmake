# INI files are outside input: anyone with the Windows directory can edit them.
qbx_add_fuzz(ini_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_reader_fuzz.cpp ${CMAKE_SOURCE_DIR}/platform/src/ini_parser.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/platform/src ${CMAKE_SOURCE_DIR}/platform/include)
