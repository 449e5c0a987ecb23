# cmake -DSHIPPED=<velto> -DTEST_VARIANT=<velto-test> -P no_test_switches.cmake
# The switches' names, the doubles' recorder (its type's name) and its log line.
foreach(name VELTO_TEST_AUTOMATION VELTO_TEST_DIALOG_ANSWERS VELTO_TEST_SYSTEM_OPENER GtkRecordingDoubles
    "test double: ")
  file(STRINGS "${TEST_VARIANT}" in_test REGEX "${name}")
  if(NOT in_test)
    message(FATAL_ERROR "the test variant does not hold ${name}: the check would see nothing")
  endif()
  file(STRINGS "${SHIPPED}" in_shipped REGEX "${name}")
  if(in_shipped)
    message(FATAL_ERROR "the shipped executable holds the test hooks' ${name}")
  endif()
endforeach()
