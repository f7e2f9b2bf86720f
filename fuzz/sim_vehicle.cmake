# Vehicle description files for the simulator: text a user writes, and the
# CAN logs its replay lines name.
qbx_add_fuzz(sim_vehicle_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_vehicle_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/vehicle_file.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/vehicle_bus.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/can_log.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/j1708_responder.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/platform/include)
