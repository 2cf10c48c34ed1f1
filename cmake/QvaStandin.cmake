# Stand-ins: what a program runs in place of a component that is not built.
#
# qva_standin(<target> <file> UNLESS <dir>)
#
# Adds <file> to <target> only while the component folder <dir> (relative to
# the top of the tree) has no CMakeLists.txt. A stand-in file lives in the
# standins/ folder of the component that calls it, defines the plain (never
# weak) functions the absent component would provide, and exactly one marker
# object with external linkage:
#
#   C:    const char qva_standin_<component>[] = "<what it stands in for>";
#   C++:  extern "C" const char qva_standin_<component>[] = "...";
#
# so that `nm` on a program shows which stand-ins it carries; the seam check
# (tests/seams) compares that with tests/seams/standins.txt. Once the
# component's folder joins the build its real definitions replace the file;
# if both were linked the duplicate definitions would fail the link.
function(qva_standin target file)
  cmake_parse_arguments(ARG "" "UNLESS" "" ${ARGN})
  if(NOT ARG_UNLESS)
    message(FATAL_ERROR "qva_standin(${target} ${file}): UNLESS <component folder> is required")
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${ARG_UNLESS}/CMakeLists.txt)
    get_filename_component(path ${file} ABSOLUTE)
    target_sources(${target} PRIVATE ${path})
  endif()
endfunction()
