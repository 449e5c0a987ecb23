# Shared compile settings and the helpers every folder uses.
add_library(velto_options INTERFACE)
target_compile_options(velto_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
target_include_directories(velto_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(velto_options INTERFACE VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The build's settings as one generated header (build_settings.hpp).
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in
  ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
add_library(velto_build_settings INTERFACE)
target_include_directories(velto_build_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)
# GCC 12 reports -Wrestrict inside libstdc++'s std::string concatenation at -O2 (GCC bug
# 105329, fixed in 13): a false positive in the library, not in our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velto_options INTERFACE -Wno-restrict)
endif()
if(VELTO_WERROR)
  target_compile_options(velto_options INTERFACE -Werror)
endif()
if(VELTO_SANITIZE)
  # No vptr check: the engine's JavaScriptCore, built without it, releases its shared_ptrs through
  # the libstdc++ code our executable carries, where the check cannot know the library's types.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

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

# velto_library(name [SOURCES ...] [DEPS ...]): a static library of one folder.
# Without SOURCES it takes every .cpp of the folder except gtk_* and headless_* back-end files.
function(velto_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC velto_options ${arg_DEPS})
endfunction()

# velto_test(name SOURCES ... [DEPS ...] [NETNS] [NETNS_HOSTS host ...]): a GoogleTest binary
# registered with CTest. NETNS runs it (discovery included) in a network namespace of its own:
# for tests that listen on a fixed port. NETNS_HOSTS does the same with these host names mapped
# to loopback and a fresh test CA the only one trusted (tests/support/netns/run.sh).
function(velto_test name)
  cmake_parse_arguments(arg "NETNS" "" "SOURCES;DEPS;LABELS;NETNS_HOSTS" ${ARGN})
  # One main for every test binary: a private folder per test process, no proxy (test_main.cpp).
  if(NOT TARGET velto_test_main)
    add_library(velto_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
    target_link_libraries(velto_test_main PUBLIC velto_options GTest::gtest)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE velto_options GTest::gtest GTest::gmock velto_test_main ${arg_DEPS})
  if(arg_NETNS_HOSTS)
    set(emulator ${PROJECT_SOURCE_DIR}/tests/support/netns/run.sh)
    foreach(host IN LISTS arg_NETNS_HOSTS)
      list(APPEND emulator --host ${host})
    endforeach()
    list(APPEND emulator --)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  elseif(arg_NETNS)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/netns_run.sh)
  endif()
  velto_scaled_seconds(discovery 60)
  velto_scaled_seconds(timeout 300)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery}
    PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${timeout})
endfunction()

# velto_benchmark(name SOURCES ... [DEPS ...]): a Google Benchmark binary (never a test).
function(velto_benchmark name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE velto_options benchmark::benchmark ${arg_DEPS})
endfunction()

# velto_test_surroundings(test ...): for tests that are not GoogleTest binaries (node): each
# starts in a folder of its own under the build tree, never beside a stray file, and without the
# machine's proxy (loopback peers only). GoogleTest binaries get the same from their main.
function(velto_test_surroundings)
  foreach(test IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${test}" folder)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/test-work/${folder})
    file(MAKE_DIRECTORY ${work})
    set(unset_proxies "")
    foreach(variable http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY)
      list(APPEND unset_proxies "${variable}=unset:")
    endforeach()
    set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${work}
      ENVIRONMENT_MODIFICATION "${unset_proxies}")
  endforeach()
endfunction()
