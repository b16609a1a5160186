# Shared build conventions: every layer is one static library made from the
# sources in its folder, and every test folder is one GoogleTest executable.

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

# corvel_layer(<target> <folder> LINKS <libs...>)
function(corvel_layer target folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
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
  target_precompile_headers(${target} PRIVATE ${CORVEL_PCH_HEADERS})
endfunction()

# corvel_test_suite(<name> <folder> LINKS <libs...>)
function(corvel_test_suite name folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} corvel_testsupport GTest::gtest GTest::gmock)
  target_precompile_headers(${name} PRIVATE ${CORVEL_PCH_HEADERS} <gtest/gtest.h>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300
                       ENVIRONMENT "CORVEL_TEST_TOOLS=${CMAKE_BINARY_DIR}/tools")
endfunction()
