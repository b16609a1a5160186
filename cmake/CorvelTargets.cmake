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
# it) are told: how to report, and the suppressions for third-party code kept
# in the repository. The scripts export these from sanitizer-options.env
# before they run ctest: a test's ENVIRONMENT property cannot carry them, as
# gtest_discover_tests keeps only the first entry of a list-valued property.
set(CORVEL_SANITIZER_ENVIRONMENT "")
# Seconds one test may take; the fault matrices that repeat a restore at
# every step run several times slower under a sanitizer.
set(CORVEL_TEST_TIMEOUT 300)
if(CORVEL_SANITIZE)
  set(CORVEL_TEST_TIMEOUT 900)
  set(supp ${PROJECT_SOURCE_DIR}/tools/sanitizers)
  if(CORVEL_SANITIZE MATCHES "thread")
    # A race does not stop the test: the run lists every race it met and
    # still fails at exit (status 66). Reports come only from our own code:
    # Qt, glib and the other system libraries are built without the
    # sanitizer, so what their interceptor calls touch is not checked.
    set(CORVEL_SANITIZER_ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${supp}/tsan.supp")
  else()
    set(CORVEL_SANITIZER_ENVIRONMENT
      "ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
      "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp")
  endif()
  # As lines a shell can source (set -a) before it runs ctest or a test
  # executable by hand.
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

# The window's view-models add Qt Quick and the QML type registration.
set(CORVEL_UI_PCH_HEADERS
  ${CORVEL_PCH_HEADERS}
  <QtCore/QPointer>
  <QtCore/QTimer>
  <QtCore/QUrl>
  <QtCore/QVariantList>
  <QtGui/QGuiApplication>
  <QtQml/qqmlregistration.h>
  <qcoro/qcorotask.h>)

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
#
# The batches are written here rather than by CMake's UNITY_BUILD, which
# includes every source by its absolute path: a batch then differs in every
# checkout and the compiler cache, which rewrites only the command line's
# paths (CCACHE_BASEDIR), never serves another checkout. Ours include each
# source relative to the project folder. The batches are made once the
# folder's CMakeLists.txt has run, so properties set after the target
# (SKIP_UNITY_BUILD_INCLUSION) still count.
function(corvel_unity target)
  if(CORVEL_UNITY_BUILD)
    # A deferred call reads its arguments when it runs, so the name goes in
    # as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _corvel_unity_batches [[${target}]])")
  endif()
endfunction()

function(_corvel_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # QML compiled to bytecode only is a data array and a table in a namespace
  # of its own per file, so those files batch safely too (C++ compiled from
  # QML, in a plain build, stays one file each).
  get_target_property(cachegen_arguments ${target} QT_QMLCACHEGEN_ARGUMENTS)
  set(batch_compiled_qml OFF)
  if(cachegen_arguments AND "--only-bytecode" IN_LIST cachegen_arguments)
    set(batch_compiled_qml ON)
  endif()
  set(written)
  set(compiled_qml)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    # Other files the build writes (registrations, the cache loader) are
    # compiled on their own; the build folder may lie inside the checkout.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    if(generated)
      if(batch_compiled_qml AND path MATCHES "/\\.rcc/qmlcache/.*_(qml|js|mjs)\\.cpp$")
        list(APPEND compiled_qml ${path})
      endif()
    elseif(inside)
      list(APPEND written ${path})
    endif()
  endforeach()
  # A source listed twice is still compiled once.
  list(REMOVE_DUPLICATES written)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  _corvel_unity_group(${target} ${batch_dir}/unity_ ${PROJECT_SOURCE_DIR} "${written}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(compiled_qml)
    # Included relative to the build folder, so the batches read alike in
    # every checkout.
    _corvel_unity_group(${target} ${batch_dir}/qml_ ${CMAKE_BINARY_DIR} "${compiled_qml}")
    target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# _corvel_unity_group(<target> <batch prefix> <base folder> <sources>): the
# sources in batches, each included relative to the base folder.
function(_corvel_unity_group target prefix base sources)
  set(content "")
  set(count 0)
  set(index 0)
  foreach(path ${sources})
    file(RELATIVE_PATH relative ${base} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL CORVEL_UNITY_BATCH_SIZE)
      _corvel_unity_write(${target} ${prefix}${index}.cpp "${content}")
      math(EXPR index "${index} + 1")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _corvel_unity_write(${target} ${prefix}${index}.cpp "${content}")
  endif()
  # The sources stay in the target for AUTOMOC, IDEs and the commands that
  # write them, compiled only through their batch.
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

function(_corvel_unity_write target file content)
  # CONFIGURE rewrites the file only when its text changed, so a new
  # configure does not rebuild every batch.
  file(CONFIGURE OUTPUT ${file} CONTENT "/* Generated: a unity batch of ${target}. */\n${content}" @ONLY)
  target_sources(${target} PRIVATE ${file})
endfunction()

# How ctest runs a suite: one process per test, each reported by its name,
# or the suite split into shards, each one process running its share of the
# tests in turn (gtest's sharding protocol; a failed shard's output names
# the test). A sanitized test process pays about a second to start and to
# look for leaks at exit, which over two thousand tests cost more than the
# tests themselves; AddressSanitizer builds therefore shard by default.
if(CORVEL_SANITIZE MATCHES "address")
  set(shard_default ON)
else()
  set(shard_default OFF)
endif()
option(CORVEL_TEST_SHARDS "Run each test suite in a few processes instead of one per test" ${shard_default})

# Where every test finds the helper executables built with the project.
set(CORVEL_TEST_TOOLS_ENTRY "CORVEL_TEST_TOOLS=${CMAKE_BINARY_DIR}/tools")

# corvel_test_suite(<name> <folder> [PCH_FROM <target>] [RESOURCE_LOCK <lock>]
#                   [SHARDS <n>] LINKS <libs...>)
# SHARDS: how many processes share the suite when CORVEL_TEST_SHARDS is on;
# enough that each takes a few minutes at most, since a shard's tests run
# one after another. A suite given none keeps one process per test.
function(corvel_test_suite name folder)
  cmake_parse_arguments(ARG "" "PCH_FROM;RESOURCE_LOCK;SHARDS" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} corvel_testsupport GTest::gtest GTest::gmock)
  if(CORVEL_SANITIZE MATCHES "thread")
    corvel_tsan_handover(${name})
  endif()
  corvel_unity(${name})
  if(ARG_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
  else()
    target_precompile_headers(${name} PRIVATE ${CORVEL_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(CORVEL_TEST_SHARDS AND ARG_SHARDS)
    set(count ${ARG_SHARDS})
    set(shards)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      math(EXPR shown "${index} + 1")
      set(shard ${name}.${shown}of${count})
      add_test(NAME ${shard} COMMAND ${name} --gtest_brief=1)
      # A shard runs many tests in turn, so it may take what several would.
      set_tests_properties(${shard} PROPERTIES
        TIMEOUT 1800 LABELS ${folder} ${lock}
        ENVIRONMENT "${CORVEL_TEST_TOOLS_ENTRY};GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${index}")
      list(APPEND shards ${shard})
    endforeach()
    set_property(TARGET ${name} PROPERTY CORVEL_SHARD_TESTS ${shards})
    set_property(TARGET ${name} PROPERTY CORVEL_SUITE_FOLDER ${folder})
    set_property(TARGET ${name} PROPERTY CORVEL_SUITE_LOCK ${ARG_RESOURCE_LOCK})
    return()
  endif()
  # Listing the tests of a sanitized executable takes seconds on a loaded
  # machine; the default of 5 s failed the whole suite before it ran. Only
  # one ENVIRONMENT entry reaches the tests (see CORVEL_SANITIZER_ENVIRONMENT).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${CORVEL_TEST_TIMEOUT} LABELS ${folder}
                       ENVIRONMENT "${CORVEL_TEST_TOOLS_ENTRY}" ${lock})
endfunction()

# corvel_test_sanitizer_exception(<suite> <test> [ASAN_OPTIONS <option>...]
#                                  [LSAN_SUPPRESSIONS <file>]): loosens
# AddressSanitizer for one test alone, for reports inside a third-party
# library that only that test reaches; every other test keeps the strict
# options. The options are appended to the test's ASAN_OPTIONS; the file's
# suppressions are added to the common ones (LeakSanitizer reads one file,
# so the two are joined into one in the build folder). The change goes in
# through ENVIRONMENT_MODIFICATION, which edits the options the scripts
# export rather than replacing them.
#
# With one process per test, call it after the test's corvel_test_suite: the
# tests of a suite exist only once its discovery script has run, and ctest
# runs the directory's included scripts in the order they were added. With
# shards, the test runs alone (corvel_test_alone).
function(corvel_test_sanitizer_exception suite test)
  cmake_parse_arguments(ARG "" "LSAN_SUPPRESSIONS" "ASAN_OPTIONS" ${ARGN})
  if(NOT CORVEL_SANITIZE MATCHES "address")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${test}" name)
  set(changes)
  if(ARG_ASAN_OPTIONS)
    list(JOIN ARG_ASAN_OPTIONS ":" options)
    list(APPEND changes "ASAN_OPTIONS=string_append::${options}")
  endif()
  if(ARG_LSAN_SUPPRESSIONS)
    set(common ${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${common} ${ARG_LSAN_SUPPRESSIONS})
    file(READ ${common} joined)
    file(READ ${ARG_LSAN_SUPPRESSIONS} extra)
    string(APPEND joined "\n" "${extra}")
    set(joined_file ${CMAKE_CURRENT_BINARY_DIR}/lsan-${name}.supp)
    file(WRITE ${joined_file} "${joined}")
    # A later suppressions= overrides the exported one.
    list(APPEND changes "LSAN_OPTIONS=string_append::suppressions=${joined_file}")
  endif()
  get_property(shards TARGET ${suite} PROPERTY CORVEL_SHARD_TESTS)
  if(shards)
    corvel_test_alone(${suite} ${test} ENVIRONMENT_MODIFICATION ${changes})
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/sanitizer-exception-${name}.cmake)
  file(WRITE ${script} "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT_MODIFICATION [==[${changes}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# corvel_test_alone(<suite> <filter> [ENVIRONMENT_MODIFICATION <change>...]):
# when the suite runs in shards, the tests the gtest filter names run in a
# process of their own, named after the filter, and the shards leave them
# out. For tests that change what every later test of their process would
# live with, such as the session bus it talks to. Without shards each test
# has a process of its own anyway.
function(corvel_test_alone suite filter)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT_MODIFICATION" ${ARGN})
  get_property(shards TARGET ${suite} PROPERTY CORVEL_SHARD_TESTS)
  if(NOT shards)
    return()
  endif()
  get_property(folder TARGET ${suite} PROPERTY CORVEL_SUITE_FOLDER)
  get_property(lock TARGET ${suite} PROPERTY CORVEL_SUITE_LOCK)
  add_test(NAME ${filter} COMMAND ${suite} --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${filter} PROPERTIES
    TIMEOUT ${CORVEL_TEST_TIMEOUT} LABELS ${folder}
    ENVIRONMENT "${CORVEL_TEST_TOOLS_ENTRY}")
  if(ARG_ENVIRONMENT_MODIFICATION)
    set_tests_properties(${filter} PROPERTIES ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
  endif()
  if(lock)
    set_tests_properties(${filter} PROPERTIES RESOURCE_LOCK ${lock})
  endif()
  # Each shard's filter leaves out every test run alone so far.
  set_property(TARGET ${suite} APPEND PROPERTY CORVEL_SHARD_EXCLUDED ${filter})
  get_property(excluded TARGET ${suite} PROPERTY CORVEL_SHARD_EXCLUDED)
  list(JOIN excluded ":" joined)
  foreach(shard ${shards})
    set_property(TEST ${shard} PROPERTY ENVIRONMENT_MODIFICATION "GTEST_FILTER=set:-${joined}")
  endforeach()
endfunction()

# corvel_tsan_handover(<target>): under ThreadSanitizer, routes the target's
# calls into Qt's future, thread-pool and queued-call entry points through
# wrappers that tell the sanitizer about the ordering Qt provides (see the
# source file).
function(corvel_tsan_handover target)
  set(source ${PROJECT_SOURCE_DIR}/tools/sanitizers/QtHandoverTsan.cpp)
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  set(wrapped
    _ZN20QFutureInterfaceBase13reportStartedEv
    _ZN20QFutureInterfaceBase14reportFinishedEv
    _ZN20QFutureInterfaceBase14reportCanceledEv
    _ZN20QFutureInterfaceBase15reportExceptionENSt15__exception_ptr13exception_ptrE
    _ZN20QFutureInterfaceBase15reportExceptionERK10QException
    _ZN20QFutureInterfaceBase6cancelEv
    _ZN20QFutureInterfaceBase6cancelENS_10CancelModeE
    _ZN20QFutureInterfaceBase13waitForResultEi
    _ZN20QFutureInterfaceBase15waitForFinishedEv
    _ZN20QFutureInterfaceBase24rethrowPossibleExceptionEv
    _ZNK20QFutureInterfaceBase4refTEv
    _ZNK20QFutureInterfaceBase6derefTEv
    _ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EE
    _ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate
    _ZNK20QFutureInterfaceBase15runContinuationEv
    _ZN20QFutureInterfaceBaseD1Ev
    _ZN20QFutureInterfaceBaseD2Ev
    _ZN11QThreadPool5startESt8functionIFvvEEi
    _ZN11QThreadPool8tryStartESt8functionIFvvEE
    _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv)
  foreach(symbol ${wrapped})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${symbol}")
  endforeach()
endfunction()

# corvel_qml_bytecode_when_sanitized(<target>): a sanitized build compiles the
# target's QML to bytecode only. The QML compiler's C++ names its locals in
# an order that follows memory addresses, so it differs in every checkout and
# the compiler cache never serves it, and compiled with the sanitizers it is a
# large share of the whole build. Users' plain builds keep it, for speed;
# developers may leave it out of theirs with CORVEL_QML_BYTECODE_ONLY.
option(CORVEL_QML_BYTECODE_ONLY "Compile QML to bytecode only, even in a plain build (quicker edit-build turns)" OFF)
function(corvel_qml_bytecode_when_sanitized target)
  if(CORVEL_SANITIZE OR CORVEL_QML_BYTECODE_ONLY)
    set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
endfunction()

# corvel_steady_metatype_list(<qml module target>): a build with nothing
# changed builds nothing of the module. Under Make (not Ninja, where Qt
# reruns it only after moc did), Qt 6.4 writes the module's list of moc
# files anew at every build, and everything made from it follows: the type
# registrations, then every QML file's compiled cache. After each writing the
# list is given back its earlier time unless it, or a file it names, changed.
function(corvel_steady_metatype_list target)
  if(CMAKE_GENERATOR MATCHES "Ninja" OR NOT TARGET ${target}_automoc_json_extraction)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  add_custom_command(TARGET ${target}_automoc_json_extraction POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIST=${binary_dir}/meta_types/${target}_json_file_list.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/MetatypeListStep.cmake
    VERBATIM)
endfunction()

# corvel_launch_order(<executable>): the functions the window's launch runs
# (tools/launch-order/launch-order.txt, written by record.sh beside it) laid
# out at the start of the executable's code. Spread through its 11 MB, the
# 2 MB a launch runs each brought their neighbourhood of pages into memory
# with them (a page fault maps the pages around it too): about 6 MB more
# resident, of code that never ran. Names the list no longer matches are
# passed over, so a list that has fallen behind costs memory, not a build.
function(corvel_launch_order target)
  if(CORVEL_HAVE_LLD)
    set(order ${PROJECT_SOURCE_DIR}/tools/launch-order/launch-order.txt)
    target_link_options(${target} PRIVATE LINKER:--symbol-ordering-file=${order} LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()
