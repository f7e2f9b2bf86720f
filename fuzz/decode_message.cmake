# Adapter frames fed to the driver core's receive decoder on a live link. The
# fuzz build has no platform library: the core's sources and the platform's
# clock and events are compiled into the target.
find_package(Threads REQUIRED)
file(GLOB QBX_FUZZ_DRIVER_CORE_SOURCES ${CMAKE_SOURCE_DIR}/driver/core/src/*.cpp)
# Opening links (and the firmware offer it makes, with its registry, message box
# and process start) is not on the decoder's path.
list(FILTER QBX_FUZZ_DRIVER_CORE_SOURCES EXCLUDE REGEX "/(link_open|firmware_offer)\\.cpp$")
qbx_add_fuzz(decode_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_message_fuzz.cpp
          ${QBX_FUZZ_DRIVER_CORE_SOURCES}
          ${CMAKE_SOURCE_DIR}/platform/src/posix/clock.cpp
          ${CMAKE_SOURCE_DIR}/platform/src/posix/sync.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/driver/core/include
           ${CMAKE_SOURCE_DIR}/driver/api/include
           ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(decode_message_fuzz PRIVATE Threads::Threads)
