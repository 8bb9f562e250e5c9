# Run after a Qt suite is built: asks it for its test functions and the rows of the
# data-driven ones, and writes one ctest entry for each into OUTPUT, so that a case that
# skips shows as skipped instead of hiding inside a passed suite.
# In: SUITE (the test program), PREFIX (the entries' name prefix), OUTPUT, ENVIRONMENT.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ${SUITE} -datatags
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SUITE} -datatags failed (${status}):\n${errors}")
endif()

set(entries "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "Class function" or "Class function row tag"; the tag may hold blanks.
  if(NOT line MATCHES "^[^ ]+ ([A-Za-z_][A-Za-z0-9_]*)( (.*))?$")
    continue()
  endif()
  set(function "${CMAKE_MATCH_1}")
  set(case "${function}")
  if(NOT "${CMAKE_MATCH_3}" STREQUAL "")
    set(case "${function}:${CMAKE_MATCH_3}")
  endif()
  string(APPEND entries
    "add_test([==[${PREFIX}.${case}]==] [==[${SUITE}]==] [==[${case}]==])\n"
    "set_tests_properties([==[${PREFIX}.${case}]==] PROPERTIES TIMEOUT 600\n"
    "  ENVIRONMENT [==[${ENVIRONMENT}]==]\n"
    "  SKIP_REGULAR_EXPRESSION [==[SKIP   : ]==])\n")
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "${SUITE} lists no test functions")
endif()
file(WRITE "${OUTPUT}" "${entries}")
