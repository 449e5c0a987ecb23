# cmake -DSHIPPED=<velto> -DTEST_VARIANT=<velto-test> -P no_test_switches.cmake
# The switches' names, the doubles' recorder (its type's name) and its log line. Each executable is
# read once: a sanitizer build's is a quarter of a gigabyte.
set(names VELTO_TEST_AUTOMATION VELTO_TEST_DIALOG_ANSWERS VELTO_TEST_SYSTEM_OPENER GtkRecordingDoubles
    "test double: ")
list(JOIN names "|" any_name)
file(STRINGS "${TEST_VARIANT}" in_test REGEX "${any_name}")
file(STRINGS "${SHIPPED}" in_shipped REGEX "${any_name}")
foreach(name IN LISTS names)
  set(found ${in_test})
  list(FILTER found INCLUDE REGEX "${name}")
  if(NOT found)
    message(FATAL_ERROR "the test variant does not hold ${name}: the check would see nothing")
  endif()
  set(found ${in_shipped})
  list(FILTER found INCLUDE REGEX "${name}")
  if(found)
    message(FATAL_ERROR "the shipped executable holds the test hooks' ${name}")
  endif()
endforeach()
