# qbx_add_gtest(<name> SOURCES ... [LINK ...] [LABELS unit|e2e|gui] [TIMEOUT s]
#               [ENVIRONMENT VAR=value])
# Test discovery splits a property list, so ENVIRONMENT carries one variable.
# A GoogleTest program in the build's output folder, run through the project's
# test main, which gives every test a fresh temporary Windows directory and
# refuses to run against the machine's own.
# Suites whose name ends in "Child" are not registered: a test of the same
# program runs them in a child process of its own.
# A gui test program links qbx::gui_test_env: one QApplication, offscreen, with
# a temporary runtime folder of its own.
include(GoogleTest)

function(qbx_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LINK;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if("gui" IN_LIST T_LABELS)
    list(APPEND T_LINK qbx::gui_test_env)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qbx::test_main GTest::gmock ${T_LINK})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # Suites named *Child are halves that a test starts in a child process.
    TEST_FILTER "-*Child.*"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
