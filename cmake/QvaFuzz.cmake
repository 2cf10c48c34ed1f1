# libFuzzer targets and their corpus replay tests.
#
# qva_fuzz_target(NAME <target> SOURCES <files...> [LIBS <targets...>]
#                 [CORPUS <seed dir in the tree>]
#                 [SEEDS_FROM <generator target> [SEEDS_ARGS <files...>]]
#                 [MAX_LEN <bytes>] [DICT <file>] [MUTATIONS <n>]
#                 [TEST <name>] [TIMEOUT <seconds>])
#
#   NAME        the libFuzzer program (QVA_FUZZ build) or, in any other
#               build, the replay program <target>_replay.
#   SOURCES     the sources that define LLVMFuzzerTestOneInput (and their
#               helpers); LIBS the libraries they link.
#   CORPUS      the checked-in seed corpus, relative to the calling folder.
#   SEEDS_FROM  a program of the tree that writes seeds: it runs at build
#               time as `<generator> <dir> <SEEDS_ARGS...>` into
#               <binary folder>/<program>-seeds, which joins the corpus
#               (again whenever the generator or a SEEDS_ARGS file changes).
#               A target needs CORPUS, SEEDS_FROM or both.
#   MAX_LEN     the fuzzer's -max_len (libFuzzer's default otherwise).
#   DICT        a libFuzzer dictionary, relative to the calling folder.
#   MUTATIONS   deterministic mutations the replay runs per corpus input
#               (bit flips, 32-bit extremes, truncations; default 64).
#   TEST        the replay's CTest name below the folder prefix (default
#               fuzz_replay, so tests/qvx/image gives qvx.image.fuzz_replay).
#   TIMEOUT     the replay test's timeout in seconds (default 120).
#
# With -DQVA_FUZZ=ON (clang) the whole tree is compiled with ASan, UBSan
# and libFuzzer's coverage instrumentation, each target is linked with
# -fsanitize=fuzzer and recorded in <build>/fuzz-targets.txt, one line per
# target: name, program, corpus folders (colon-separated), fuzzer options.
# scripts/fuzz.sh reads that file. The replay test is registered in every
# build but the fuzz build, where the replay main and libFuzzer's would
# clash.

option(QVA_FUZZ "Build the libFuzzer targets with ASan and UBSan (needs clang)" OFF)

if(QVA_FUZZ)
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QVA_FUZZ needs clang as the C and C++ compiler")
  endif()
  add_compile_options(-fsanitize=address,undefined -fsanitize=fuzzer-no-link
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(QVA_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/support/fuzz/fuzz_replay.c)
set_property(GLOBAL PROPERTY QVA_FUZZ_TARGET_LINES "")

# Runs the generator at build time into <binary folder>/<program>-seeds;
# sets QVA_FUZZ_SEEDS_DIR in the caller.
function(qva_fuzz_seeds_step program)
  cmake_parse_arguments(ARG "" "FROM" "ARGS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${program}-seeds)
  set(stamp ${dir}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:${ARG_FROM}> ${dir} ${ARG_ARGS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARG_FROM} ${ARG_ARGS}
    COMMENT "Writing the seeds of ${program}")
  add_custom_target(${program}_corpus DEPENDS ${stamp})
  add_dependencies(${program} ${program}_corpus)
  set(QVA_FUZZ_SEEDS_DIR ${dir} PARENT_SCOPE)
endfunction()

# Fuzz build: the target's line in fuzz-targets.txt.
function(qva_fuzz_list_target name program dirs max_len dict)
  set(options "")
  if(max_len)
    string(APPEND options " -max_len=${max_len}")
  endif()
  if(dict)
    get_filename_component(dict ${dict} ABSOLUTE)
    string(APPEND options " -dict=${dict}")
  endif()
  string(REPLACE ";" ":" dir_list "${dirs}")
  set_property(GLOBAL APPEND_STRING PROPERTY QVA_FUZZ_TARGET_LINES
    "${name}\t$<TARGET_FILE:${program}>\t${dir_list}\t${options}\n")
endfunction()

# Any other build: the replay over the corpus as a CTest.
function(qva_fuzz_replay_test program dirs test mutations timeout)
  if(NOT test)
    set(test fuzz_replay)
  endif()
  if(NOT mutations)
    set(mutations 64)
  endif()
  if(NOT timeout)
    set(timeout 120)
  endif()
  qva_add_script_test(${test} COMMAND ${program} -m ${mutations} ${dirs} TIMEOUT ${timeout})
endfunction()

function(qva_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS;SEEDS_FROM;MAX_LEN;DICT;MUTATIONS;TEST;TIMEOUT"
    "SOURCES;LIBS;SEEDS_ARGS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR (NOT ARG_CORPUS AND NOT ARG_SEEDS_FROM))
    message(FATAL_ERROR "qva_fuzz_target needs NAME, SOURCES and CORPUS or SEEDS_FROM")
  endif()
  if(QVA_FUZZ)
    set(program ${ARG_NAME})
    add_executable(${program} ${ARG_SOURCES})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
  else()
    set(program ${ARG_NAME}_replay)
    add_executable(${program} ${ARG_SOURCES} ${QVA_FUZZ_REPLAY_MAIN})
  endif()
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})

  set(dirs "")
  if(ARG_CORPUS)
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
    list(APPEND dirs ${corpus})
  endif()
  if(ARG_SEEDS_FROM)
    qva_fuzz_seeds_step(${program} FROM ${ARG_SEEDS_FROM} ARGS ${ARG_SEEDS_ARGS})
    list(APPEND dirs ${QVA_FUZZ_SEEDS_DIR})
  endif()

  if(QVA_FUZZ)
    qva_fuzz_list_target(${ARG_NAME} ${program} "${dirs}" "${ARG_MAX_LEN}" "${ARG_DICT}")
  else()
    qva_fuzz_replay_test(${program} "${dirs}" "${ARG_TEST}" "${ARG_MUTATIONS}" "${ARG_TIMEOUT}")
  endif()
endfunction()

# Writes the list of fuzz targets; called once, after every folder.
function(qva_fuzz_write_targets)
  if(QVA_FUZZ)
    get_property(lines GLOBAL PROPERTY QVA_FUZZ_TARGET_LINES)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}")
  endif()
endfunction()
