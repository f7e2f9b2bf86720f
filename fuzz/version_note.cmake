# The version-note parser: ELF headers, note areas and the key/value descriptor.
qbx_add_fuzz(version_note_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_note_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/version_info.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/platform/src)
