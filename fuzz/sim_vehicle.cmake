# Vehicle description files for the simulator: text a user writes.
qbx_add_fuzz(sim_vehicle_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_vehicle_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/vehicle_file.cpp
          ${CMAKE_SOURCE_DIR}/sim/src/vehicle/vehicle_bus.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/platform/include)
