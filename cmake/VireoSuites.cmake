# Run after a GoogleTest executable is built (cmake -P): lists its suites and writes OUT, a
# ctest file with one test per suite, named after the suite and running only that suite.
# A process per suite rather than per test case: each sanitized process spends about a second
# loading, relocating and scanning the binary, which outweighed most test cases themselves.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
  TIMEOUT 300)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line starts in column 0 and ends its name with a dot ("Suite.", "Prefix/Suite.",
  # "Suite/0.  # TypeParam = ..."); the test lines below it are indented.
  if(line MATCHES "^([^ .#][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
