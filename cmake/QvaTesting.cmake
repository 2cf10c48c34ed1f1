# Test helpers shared by every folder under tests/.
#
# qva_add_gtest(<target> SOURCES <files...> [LIBS <targets...>] [PREFIX <name>]
#               [TIMEOUT <seconds>] [LABELS <labels...>])
#
# Builds a GoogleTest program and registers each of its cases with CTest as
# <prefix>.<Suite>.<Case>. The prefix defaults to the test folder's path below
# tests/ with dots for slashes, so tests/drivers/common/core gives
# "drivers.common.core.<Suite>.<Case>".
find_package(GTest REQUIRED)
include(GoogleTest)

function(qva_test_prefix out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "." prefix "${rel}")
  set(${out_var} "${prefix}" PARENT_SCOPE)
endfunction()

function(qva_add_gtest target)
  cmake_parse_arguments(ARG "" "PREFIX;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_PREFIX)
    qva_test_prefix(ARG_PREFIX)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${target}
    TEST_PREFIX "${ARG_PREFIX}."
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# qva_add_script_test(<name> COMMAND <cmd...>): a test that runs a program or
# script; the name gets the folder prefix like the GoogleTest cases.
function(qva_add_script_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND" ${ARGN})
  qva_test_prefix(prefix)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${prefix}.${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
