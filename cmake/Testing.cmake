# GoogleTest: the prebuilt libraries are 64-bit only, so the 32-bit flavour
# compiles GoogleTest from the sources that Debian's googletest package installs.
include(GoogleTest)
if(QUEL_M32)
  set(QUEL_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUEL_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  set(QUEL_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(QUEL_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)
# One CTest entry per suite rather than per test (the slow-starting flavours choose it); a suite's
# time limit is that of its tests together.
option(QUEL_TEST_PER_SUITE "Run each GoogleTest suite as one CTest entry" OFF)
set(QUEL_SUITE_TIMEOUT 1200)

# Processor counts the thread-sanitizer flavour runs the machine suites on.
set(QUEL_TSAN_PROCESSORS 2 4)

# A test program of ours: one executable per tested area, each test a CTest entry.
# MACHINE_SUITE marks the end-to-end suites: the thread-sanitizer flavour builds only those and
# runs each of their tests on machines of every count in QUEL_TSAN_PROCESSORS.
function(quel_test name)
  cmake_parse_arguments(ARG "MACHINE_SUITE" "" "SOURCES;LIBS" ${ARGN})
  if(QUEL_TSAN AND NOT ARG_MACHINE_SUITE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${QUEL_GTEST_LIBS})
  quel_warnings(${name})
  # Test code is not where the time goes (the code under test keeps its optimisation), and -O2 on
  # GoogleTest's expanded assertions doubles the build.
  set(test_options "$<$<CONFIG:RelWithDebInfo>:-O1>")
  target_compile_options(${name} PRIVATE ${test_options})
  quel_precompiled_headers(${name} TestHeaders.h OPTIONS ${test_options} LIBS ${QUEL_GTEST_LIBS})
  if(QUEL_TSAN)
    foreach(processors ${QUEL_TSAN_PROCESSORS})
      if(QUEL_TEST_PER_SUITE)
        quel_add_test_suites(${name} PREFIX "cpu${processors}." TIMEOUT ${QUEL_SUITE_TIMEOUT}
                             ENVIRONMENT "QUEL_PROCESSORS=${processors}")
      else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                             TEST_PREFIX "cpu${processors}."
                             PROPERTIES TIMEOUT 300 ENVIRONMENT "QUEL_PROCESSORS=${processors}")
      endif()
    endforeach()
  elseif(QUEL_TEST_PER_SUITE)
    quel_add_test_suites(${name} TIMEOUT ${QUEL_SUITE_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()
