# Mailbox load and update frames from the PC as the simulated adapter reads
# them, and the frames it builds from what it read.
qbx_add_fuzz(sim_mailbox_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_mailbox_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/adapter/mailbox.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/platform/include)
