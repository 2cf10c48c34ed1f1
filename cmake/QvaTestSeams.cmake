# Test controls: what only tests may reach, kept out of the programs.
#
# qva_test_seams(<target> SOURCES <files...> FOR <library>)
#
# Builds the static library <target> from the seam files (each in a
# test_seams/ folder of the component it controls) on top of <library>, the
# component they reach into. Tests link <target> beside <library>; a program
# that runs the system links <library> alone, so it carries neither the
# controls nor a way to reach them, and nothing in it reads a test-only
# switch. No build option is needed: the one tree that `make test` builds
# holds both the programs (without) and the tests (with).
#
# Every such library is recorded in the global property QVA_TEST_SEAM_LIBS;
# the test seams.no_test_seams checks that no program defines any of their
# symbols.
function(qva_test_seams target)
  cmake_parse_arguments(ARG "" "FOR" "SOURCES" ${ARGN})
  if(NOT ARG_FOR OR NOT ARG_SOURCES)
    message(FATAL_ERROR "qva_test_seams(${target} SOURCES <files...> FOR <library>)")
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC ${ARG_FOR})
  set_property(GLOBAL APPEND PROPERTY QVA_TEST_SEAM_LIBS ${target})
endfunction()
