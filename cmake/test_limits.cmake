# CTest's time limits are hang bounds like the tests' own (tests/support/test_env.hpp and
# timing.mjs): stretched by the same VELTO_TEST_TIMEOUT_SCALE, a number >= 1, here read from the
# environment the build is configured in (scripts/test.sh configures and runs in one).
set(velto_timeout_permille 1000)
set(velto_scale_text "$ENV{VELTO_TEST_TIMEOUT_SCALE}")
if(velto_scale_text MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 velto_scale_fraction)
  math(EXPR velto_scale_permille "${CMAKE_MATCH_1} * 1000 + ${velto_scale_fraction}")
  if(velto_scale_permille GREATER 1000)
    set(velto_timeout_permille ${velto_scale_permille})
  endif()
elseif(NOT velto_scale_text STREQUAL "")
  message(WARNING "VELTO_TEST_TIMEOUT_SCALE=${velto_scale_text} is not a plain number: CTest's limits stay unscaled")
endif()

# velto_scaled_seconds(out seconds): `seconds` times the scale, rounded up.
function(velto_scaled_seconds out seconds)
  math(EXPR scaled "(${seconds} * ${velto_timeout_permille} + 999) / 1000")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# velto_test_timeout(seconds test ...): CTest ends these tests after `seconds`, scaled.
function(velto_test_timeout seconds)
  velto_scaled_seconds(scaled ${seconds})
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${scaled})
endfunction()
