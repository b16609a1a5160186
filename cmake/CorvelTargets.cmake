# Shared build conventions: every layer is one static library made from the
# sources in its folder, and every test folder is one GoogleTest executable.
#
# A clean build is dominated by per-file overhead (parsing Qt and JSON headers,
# loading the precompiled header), so sources are compiled in unity batches:
# files of one folder are concatenated into one translation unit. Two .cpp
# files of the same folder must therefore never define the same name at file
# scope (static functions, anonymous namespaces, file-local types or macros
# left defined); give file-local helpers names of their own.
# What sanitized test processes (and the children they start, which inherit
# it) are told: fail on the first report, and read the suppressions for
# third-party code kept in the repository.
set(CORVEL_SANITIZER_ENVIRONMENT "")
# Seconds one test may take; the fault matrices that repeat a restore at
# every step run several times slower under a sanitizer.
set(CORVEL_TEST_TIMEOUT 300)
if(CORVEL_SANITIZE)
  set(CORVEL_TEST_TIMEOUT 900)
  set(supp ${PROJECT_SOURCE_DIR}/tools/sanitizers)
  set(CORVEL_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
    "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${supp}/tsan.supp")
  # The same options for what runs outside ctest (scripts/test.sh's smoke
  # check), as lines a shell can source.
  set(sanitizer_lines "")
  foreach(entry ${CORVEL_SANITIZER_ENVIRONMENT})
    string(REGEX REPLACE "^([A-Z_]+)=(.*)$" "\\1='\\2'\n" line "${entry}")
    string(APPEND sanitizer_lines "${line}")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer-options.env "${sanitizer_lines}")
endif()

option(CORVEL_UNITY_BUILD "Compile sources in unity batches (fast clean builds)" ON)
set(CORVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
if(CORVEL_UNITY_BUILD)
  # Inside a batch every .cpp but the first counts as an included file, so g++
  # flags test fixtures and private members that use file-local types.
  add_compile_options(-Wno-subobject-linkage)
endif()

set(CORVEL_PCH_HEADERS
  <QtCore/QString>
  <QtCore/QByteArray>
  <QtCore/QList>
  <QtCore/QObject>
  <QtCore/QUuid>
  <nlohmann/json.hpp>
  <functional>
  <memory>
  <optional>
  <string>
  <vector>)

# corvel_layer(<target> <folder> [PCH_FROM <layer>] LINKS <libs...>)
function(corvel_layer target folder)
  cmake_parse_arguments(ARG "" "PCH_FROM;RESOURCE_LOCK" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${folder}/*.cpp ${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  set(links)
  foreach(lib ${ARG_LINKS})
    # Layers that have no sources yet are simply not linked.
    if(TARGET ${lib} OR NOT lib MATCHES "^corvel_")
      list(APPEND links ${lib})
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${links})
  corvel_unity(${target})
  # Layers above the core compile with the core's flags, so they share its
  # precompiled header instead of building their own.
  if(ARG_PCH_FROM AND TARGET ${ARG_PCH_FROM})
    target_precompile_headers(${target} REUSE_FROM ${ARG_PCH_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${CORVEL_PCH_HEADERS})
  endif()
endfunction()

# corvel_unity(<target>): compile the target's sources in unity batches.
function(corvel_unity target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${CORVEL_UNITY_BUILD}
    UNITY_BUILD_BATCH_SIZE ${CORVEL_UNITY_BATCH_SIZE}
    UNITY_BUILD_MODE BATCH)
endfunction()

# corvel_test_suite(<name> <folder> [PCH_FROM <target>] LINKS <libs...>)
function(corvel_test_suite name folder)
  cmake_parse_arguments(ARG "" "PCH_FROM;RESOURCE_LOCK" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} corvel_testsupport GTest::gtest GTest::gmock)
  corvel_unity(${name})
  if(ARG_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
  else()
    target_precompile_headers(${name} PRIVATE ${CORVEL_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  set(environment "CORVEL_TEST_TOOLS=${CMAKE_BINARY_DIR}/tools" ${CORVEL_SANITIZER_ENVIRONMENT})
  # Listing the tests of a sanitized executable takes seconds on a loaded
  # machine; the default of 5 s failed the whole suite before it ran.
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${CORVEL_TEST_TIMEOUT} LABELS ${folder}
                       ENVIRONMENT "${environment}" ${lock})
endfunction()
