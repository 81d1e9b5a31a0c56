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

# A test program of ours: one executable per tested area, each test a CTest entry.
function(quel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${QUEL_GTEST_LIBS})
  quel_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300)
endfunction()
