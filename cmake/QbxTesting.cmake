# qbx_add_gtest(<name> SOURCES ... [LINK ...] [LABELS unit|e2e|gui] [TIMEOUT s])
# A GoogleTest program in the build's output folder, run through the project's
# test main, which gives every test a fresh temporary Windows directory and
# refuses to run against the machine's own.
# Suites whose name ends in "Child" are not registered: a test of the same
# program runs them in a child process of its own.
include(GoogleTest)

function(qbx_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qbx::test_main GTest::gmock ${T_LINK})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # Suites named *Child are halves that a test starts in a child process.
    TEST_FILTER "-*Child.*"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
