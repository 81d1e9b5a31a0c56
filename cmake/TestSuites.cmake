# One CTest entry per GoogleTest suite instead of per test, for the flavours whose every process
# start is dear (the sanitizers map their shadow memory and check for leaks at exit, the 32-bit
# flavour may run under an emulator): most of a test's time there is the start of its process.
# Every suite still runs in a process of its own, so a crash or a leak names the suite.
#
# The suites are listed when CTest runs, from the built program (as gtest_discover_tests does in
# its PRE_TEST mode), so a new suite needs no configure step.
set(QUEL_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

# quel_add_test_suites(<target> [PREFIX <p>] [ENVIRONMENT <e>] [TIMEOUT <s>])
function(quel_add_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX;ENVIRONMENT;TIMEOUT" "" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_PREFIX}suites")
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(quel_program \"$<TARGET_FILE:${target}>\")
set(quel_list \"${base}.cmake\")
if(NOT EXISTS \"\${quel_list}\" OR \"\${quel_program}\" IS_NEWER_THAN \"\${quel_list}\")
  set(QUEL_PROGRAM \"\${quel_program}\")
  set(QUEL_EMULATOR \"${emulator}\")
  set(QUEL_NAME \"${ARG_PREFIX}${target}.\")
  set(QUEL_ENVIRONMENT \"${ARG_ENVIRONMENT}\")
  set(QUEL_TIMEOUT \"${ARG_TIMEOUT}\")
  set(QUEL_OUTPUT \"\${quel_list}\")
  include(\"${QUEL_TEST_SUITES_SCRIPT}\")
endif()
include(\"\${quel_list}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
