# The installer plug-in's picture record: head, bitmap header, colour table, rows.
qbx_add_fuzz(stepview_picture_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stepview_picture_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/installer/stepview/src/picture_record.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/installer/stepview/include)
