# Run by CTest (through quel_add_test_suites' include file): lists the suites of QUEL_PROGRAM and
# writes to QUEL_OUTPUT one add_test per suite, filtered to that suite's tests.
execute_process(COMMAND ${QUEL_EMULATOR} "${QUEL_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${QUEL_PROGRAM} (${result}):\n${listing}")
endif()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites are the unindented lines ("Suite." or "Prefix/Suite.  # TypeParam = ..."); tests are
  # indented below them.
  if(line MATCHES "^([A-Za-z_][^ #]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${QUEL_NAME}${suite}")
    string(APPEND script
      "add_test([==[${name}]==] ${QUEL_EMULATOR} [==[${QUEL_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
    if(QUEL_TIMEOUT)
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${QUEL_TIMEOUT})\n")
    endif()
    if(QUEL_ENVIRONMENT)
      string(APPEND script
        "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${QUEL_ENVIRONMENT}]==])\n")
    endif()
  endif()
endforeach()
file(WRITE "${QUEL_OUTPUT}" "${script}")
