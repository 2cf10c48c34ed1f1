# Stand-ins: what a program runs in place of a component that is not built.
#
# qva_standin(<target> <file> UNLESS <path>)
#
# Adds <file> to <target> only while the component is absent: <path>
# (relative to the top of the tree) names either the component's folder,
# absent while it has no CMakeLists.txt, or the one source file that
# provides it inside a folder that is already built. A stand-in file lives in the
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
    message(FATAL_ERROR "qva_standin(${target} ${file}): UNLESS <component folder or file> is required")
  endif()
  set(provider ${CMAKE_SOURCE_DIR}/${ARG_UNLESS})
  if(IS_DIRECTORY ${provider})
    set(provider ${provider}/CMakeLists.txt)
  endif()
  if(NOT EXISTS ${provider})
    get_filename_component(path ${file} ABSOLUTE)
    target_sources(${target} PRIVATE ${path})
  endif()
endfunction()
