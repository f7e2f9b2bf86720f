# The simulator's frame checks and stream assembly of PC frames.
qbx_add_fuzz(sim_frames_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_frames_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/adapter/frames.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/platform/include)
