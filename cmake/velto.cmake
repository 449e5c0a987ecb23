# Shared compile settings and the helpers every folder uses.
add_library(velto_options INTERFACE)
target_compile_options(velto_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
target_include_directories(velto_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(velto_options INTERFACE VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The application's executables stand here, with the companion server in server/ beside them:
# where the scripts run them and the automatic connect looks for the server.
set(velto_programs_dir ${PROJECT_BINARY_DIR}/src)
# GCC 12 reports -Wrestrict inside libstdc++'s std::string concatenation at -O2 (GCC bug
# 105329, fixed in 13): a false positive in the library, not in our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velto_options INTERFACE -Wno-restrict)
endif()
if(VELTO_WERROR)
  target_compile_options(velto_options INTERFACE -Werror)
endif()
if(VELTO_SANITIZE)
  # The asan preset compiles at -O1 -g1: the checks are the same at any level, line tables are
  # enough for a report's frames, and it halves the build, the longest part of the test run.
  # No vptr check: the engine's JavaScriptCore, built without it, releases its shared_ptrs through
  # the libstdc++ code our executable carries, where the check cannot know the library's types.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # GCC's flow analysis sees the sanitizers' checks as paths where a moved-from value is read
  # (a std::string inside a variant, at -O1): false -Wmaybe-uninitialized reports. The release
  # build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(velto_options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/test_limits.cmake)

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
  # A test's own code is compiled without optimisation in every build: what it checks runs in the
  # libraries, built as the preset says, and optimising the tests' large bodies of cases was a
  # third of the build.
  target_compile_options(${name} PRIVATE -O0)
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
  # The discovery script flattens these into one list: an empty label would vanish and LABELS
  # take the next word, a second label would read as a property name. So LABELS comes only
  # with a label, and one.
  set(properties TIMEOUT ${timeout})
  list(LENGTH arg_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "velto_test(${name}): one label at most")
  elseif(label_count EQUAL 1)
    list(APPEND properties LABELS ${arg_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery} PROPERTIES ${properties})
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

# velto_asset_table(<library> FOLDER <dir> FUNCTION <qualified name> [DEPENDS <files>]): a
# library whose one function `const velto::fw::AssetTable& <name>()` answers the files of <dir>,
# compressed at build time by velto-embed-assets. DEPENDS names the outputs of the step that
# fills a generated folder, whose file names are unknown when CMake runs.
function(velto_asset_table name)
  cmake_parse_arguments(arg "" "FOLDER;FUNCTION" "DEPENDS" ${ARGN})
  if(arg_DEPENDS)
    set(inputs ${arg_DEPENDS})
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${arg_FOLDER}/*)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_assets.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND velto-embed-assets --folder ${arg_FOLDER} --output ${output} --function ${arg_FUNCTION}
    DEPENDS velto-embed-assets ${inputs}
    COMMENT "Embedding the page files of ${arg_FOLDER}"
    VERBATIM)
  add_library(${name} STATIC ${output})
  target_link_libraries(${name} PUBLIC velto_options velto_framework)
endfunction()
