# Shared build helpers.

option(PELORA_FUZZ "Build fuzz targets with libFuzzer (clang)" OFF)
if(PELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELORA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage for libFuzzer in every library the targets link, not only in the targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Libraries and plug-ins are linked with every symbol resolved, except under clang's sanitizers,
# whose shared objects leave the runtime's symbols to the program.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (PELORA_SANITIZE OR PELORA_TSAN OR PELORA_FUZZ))
  set(PELORA_NO_UNDEFINED "")
else()
  set(PELORA_NO_UNDEFINED -Wl,--no-undefined)
endif()

# Test programs may be compiled as unity sources (several test files per compiler run), which
# saves parsing the test framework and the kit headers once per file. Only test programs: the
# libraries and plug-ins are always built file by file.
option(PELORA_UNITY_TESTS "Compile each test program's sources in batches (unity build)" OFF)
set(PELORA_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity batch (0: all of a program)")

# How test programs become ctest tests: every case its own test (the default, so cases that start
# the environment or set process-wide state stay apart and a failure names its case), or one test
# per program (far fewer process start-ups, which dominate a sanitizer build's test time).
option(PELORA_TEST_EACH_CASE "Run every test case as its own ctest test (OFF: one per program)" ON)
# Precompiled headers: the test programs share one of the test framework (gtest.h), whose parsing
# is most of a small test source's compile time, and the libraries whose sources mostly parse the
# same headers precompile those (pelora_precompile_headers).
option(PELORA_PCH "Precompiled headers for the test programs and the largest libraries" OFF)
# gcc parses the header instead of a precompiled one built with other flags, which would quietly
# lose the time saved: there that is an error.
set(PELORA_PCH_REQUIRED $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Werror=invalid-pch>)
# Extra compile options for the test programs' own sources only (e.g. -O0 in CI: the libraries
# under test keep the build type's optimisation, the test code compiles in half the time).
set(PELORA_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to test programs' sources")
# Test programs marked OPTIMISED spend most of their run time in their own plain reference code
# (unoptimised, it runs for longer than optimising it takes to compile): when set, these options
# replace PELORA_TEST_COMPILE_OPTIONS for them (-O1 in CI, sanitizer checks unchanged).
set(PELORA_TEST_OPTIMISED_OPTIONS "" CACHE STRING
    "Compile options for OPTIMISED test programs' sources, in place of PELORA_TEST_COMPILE_OPTIONS")

# The few library sources whose functions the tests call once per element (a border index, a
# pixel conversion inside a test's reference loop): when set, these options are added to them
# (-O1 in CI, where the libraries are otherwise unoptimised; every sanitizer check stays).
set(PELORA_HOT_OPTIONS "" CACHE STRING
    "Compile options added to the library sources marked by pelora_hot_sources")

# pelora_hot_sources(<file>...): marks library sources for PELORA_HOT_OPTIONS. Only cheap
# sources belong here: a vector kernel family optimised under the sanitizers takes ten times as
# long to compile as it saves in the tests.
function(pelora_hot_sources)
  if(PELORA_HOT_OPTIONS)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${PELORA_HOT_OPTIONS})
  endif()
endfunction()

# pelora_test_support(<target> [OPTIMISED]): test code (a test program, or a library of fixtures
# and references that test programs share) compiled with the test programs' options; OPTIMISED as
# for pelora_add_gtest.
function(pelora_test_support target)
  cmake_parse_arguments(ARG "OPTIMISED" "" "" ${ARGN})
  set(options ${PELORA_TEST_COMPILE_OPTIONS})
  if(ARG_OPTIMISED AND PELORA_TEST_OPTIMISED_OPTIONS)
    set(options ${PELORA_TEST_OPTIMISED_OPTIONS})
  endif()
  if(options)
    target_compile_options(${target} PRIVATE ${options})
  endif()
  target_link_libraries(${target} PRIVATE pelora_common pelora_test_values)
endfunction()

# pelora_test_reference(<target> SOURCES <file>... [LIBS <lib>...]): a library of the ordered
# references that test programs call per element, compiled with PELORA_TEST_OPTIMISED_OPTIONS when
# set: the programs' own code (fixtures, framework templates) then compiles with the cheaper test
# options, a seventh of the time, and the references still run optimised. The folder of the
# calling list file is on its users' include path. A template that the references and their
# callers both instantiate (a container's member, a sort over its iterators) may link as the
# callers' unoptimised copy: inner loops keep to what the callers do not instantiate.
function(pelora_test_reference target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  pelora_resolve_sources(files ${ARG_SOURCES})
  add_library(${target} STATIC ${files})
  pelora_test_support(${target} OPTIMISED)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# Relative source paths name files beside the calling list file (a tests/<area>.cmake) when they
# are there, else beside the calling CMakeLists.txt.
function(pelora_resolve_sources out)
  set(files "")
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE "${f}" AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/${f}")
      set(f "${CMAKE_CURRENT_LIST_DIR}/${f}")
    endif()
    list(APPEND files "${f}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# pelora_add_plugin(<name> SOURCES ... [LIBS ...] [NO_INSTALL]): a plug-in file <name>.plp in
# <build>/lib, installed beside the core unless NO_INSTALL (the tests' plug-ins) says otherwise.
function(pelora_add_plugin name)
  cmake_parse_arguments(ARG "NO_INSTALL" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".plp")
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  target_link_libraries(${name} PRIVATE pelora_headers pelora_identity ${ARG_LIBS})
  # A plug-in's calls to its own functions never bind to another library's copy.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic ${PELORA_NO_UNDEFINED})
  if(NOT ARG_NO_INSTALL)
    pelora_install_plugin(${name})
  endif()
endfunction()

# pelora_add_test_plugin(<target> SOURCE <file> NAME_MACRO <macro> [NAME <name>] [LIBS ...]
#                        [DEFINES ...]): a test plug-in built from a source shared by several,
# told its name through <macro> (default: the target's name). It lands beside the core, where the
# loader finds it by bare file name.
function(pelora_add_test_plugin target)
  cmake_parse_arguments(ARG "" "SOURCE;NAME_MACRO;NAME" "LIBS;DEFINES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  pelora_add_plugin(${target} SOURCES ${ARG_SOURCE} LIBS ${ARG_LIBS}
                    OUTPUT_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} NO_INSTALL)
  target_compile_definitions(${target} PRIVATE ${ARG_NAME_MACRO}=${ARG_NAME} ${ARG_DEFINES})
  # Test plug-in sources include "test_plugin_naming.h" or "testing/test_plugin_naming.h".
  target_link_libraries(${target} PRIVATE pelora_test_plugin_naming)
endfunction()

# pelora_test_pch(<holder> [HEADERS <header>...] [LIBS <target>...]): a precompiled header of the
# test framework and the given headers (found through LIBS), owned by the object library <holder>.
# Test programs take theirs from the holder named by PELORA_TEST_PCH_FROM in their folder
# (default pelora_test_pch, the framework alone). The holder compiles with exactly a test
# program's flags (see PELORA_PCH_REQUIRED): the usage requirements, the test options, and -fPIE
# as for a program, not -fPIC.
function(pelora_test_pch holder)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT PELORA_PCH OR NOT PELORA_BUILD_TESTS)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/generated/${holder}.cc)
  file(CONFIGURE OUTPUT ${src} CONTENT "")
  add_library(${holder} OBJECT ${src})
  set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${holder} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE}
                         ${PELORA_TEST_COMPILE_OPTIONS})
  target_link_libraries(${holder} PRIVATE GTest::gtest ${ARG_LIBS})
  target_precompile_headers(${holder} PRIVATE <gtest/gtest.h> ${ARG_HEADERS})
endfunction()

# pelora_precompile_headers(<target> <header>...): the headers most of a library's sources parse,
# precompiled for it with PELORA_PCH. They are included ahead of each source, so a source must not
# define anything before its includes that they depend on.
function(pelora_precompile_headers target)
  if(PELORA_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    target_compile_options(${target} PRIVATE ${PELORA_PCH_REQUIRED})
  endif()
endfunction()

# pelora_add_gtest(<target> [EACH_CASE] [OPTIMISED] SOURCES ... [LIBS ...] [LABELS ...]): one
# test program, its cases run as ctest tests as PELORA_TEST_EACH_CASE says; EACH_CASE marks a
# program whose cases need a fresh process each (process-wide state filled once), OPTIMISED one
# whose own reference code is most of its run time (see PELORA_TEST_OPTIMISED_OPTIONS). The
# shared test helpers are found as "testing/<name>.h" (common/testing/).
function(pelora_add_gtest target)
  cmake_parse_arguments(ARG "EACH_CASE;OPTIMISED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  pelora_resolve_sources(ARG_SOURCES ${ARG_SOURCES})
  add_executable(${target} ${ARG_SOURCES})
  if(PELORA_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${PELORA_UNITY_BATCH_SIZE})
  endif()
  target_link_libraries(${target} PRIVATE pelora_headers pelora_common GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads ${ARG_LIBS})
  set(optimised "")
  if(ARG_OPTIMISED AND PELORA_TEST_OPTIMISED_OPTIONS)
    set(optimised OPTIMISED)
  endif()
  pelora_test_support(${target} ${optimised})
  # The shared precompiled headers are made with PELORA_TEST_COMPILE_OPTIONS: other options (an
  # optimisation level) cannot use them.
  if(PELORA_PCH AND NOT optimised)
    if(NOT PELORA_TEST_PCH_FROM)
      set(PELORA_TEST_PCH_FROM pelora_test_pch)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${PELORA_TEST_PCH_FROM})
    target_compile_options(${target} PRIVATE ${PELORA_PCH_REQUIRED})
  endif()
  # The reference runs in python (torch, numpy) would otherwise start a spinning thread per
  # processor of the host, which can be far more than the test may use.
  set(env "OMP_NUM_THREADS=1")
  if(PELORA_TEST_EACH_CASE OR ARG_EACH_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}" ENVIRONMENT "${env}")
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 1800 LABELS "${ARG_LABELS}"
                         ENVIRONMENT "${env}")
  endif()
  # Programs labelled "tsan" also run in the ThreadSanitizer build of scripts/test.
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY PELORA_TSAN_TESTS ${target})
  endif()
endfunction()

# pelora_optimised_test_sources(<target> <file>...): sources of a test program holding ordered
# references its run time goes to, compiled apart from its unity batch with
# PELORA_TEST_OPTIMISED_OPTIONS (the rest of the program keeps the cheaper test options).
function(pelora_optimised_test_sources target)
  pelora_resolve_sources(files ${ARGN})
  if(NOT PELORA_TEST_OPTIMISED_OPTIONS)
    return()
  endif()
  set_source_files_properties(${files} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                              SKIP_PRECOMPILE_HEADERS ON)
  set_property(SOURCE ${files} APPEND PROPERTY COMPILE_OPTIONS ${PELORA_TEST_OPTIMISED_OPTIONS})
endfunction()

# pelora_add_tests(): the tests of the calling component, one tests/<area>.cmake file per area,
# read in name order when tests are built, after tests/support.cmake (what the areas share) when
# there is one. Inside them CMAKE_CURRENT_LIST_DIR is the tests folder.
function(pelora_add_tests)
  if(NOT PELORA_BUILD_TESTS)
    return()
  endif()
  file(GLOB areas CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cmake)
  list(SORT areas)
  set(support ${CMAKE_CURRENT_SOURCE_DIR}/tests/support.cmake)
  if(support IN_LIST areas)
    list(REMOVE_ITEM areas ${support})
    list(PREPEND areas ${support})
  endif()
  foreach(area ${areas})
    include(${area})
  endforeach()
endfunction()

# pelora_check_exports(<test> LIB <target> HEADERS <header>... [EXTRA <name>...]
#                      [FORBIDDEN <regex>] [ABSENT <regex>]): a ctest that reads the PELORA_API /
# PELON_API declarations of the headers and checks that the library exports exactly those
# functions (plus EXTRA), nothing that matches FORBIDDEN, and carries no symbol, hidden or not,
# that matches ABSENT.
function(pelora_check_exports test)
  cmake_parse_arguments(ARG "" "LIB;FORBIDDEN;ABSENT" "HEADERS;EXTRA" ${ARGN})
  set(headers "")
  foreach(h ${ARG_HEADERS})
    if(NOT IS_ABSOLUTE ${h})
      set(h ${CMAKE_SOURCE_DIR}/include/${h})
    endif()
    list(APPEND headers ${h})
  endforeach()
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${ARG_LIB}> "-DHEADERS=${headers}"
            "-DEXTRA=${ARG_EXTRA}" "-DFORBIDDEN=${ARG_FORBIDDEN}" "-DABSENT=${ARG_ABSENT}"
            -DEXACT=ON
            -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
endfunction()

# pelora_add_fuzz(<target> SOURCES ... [LIBS ...] [CORPUS <dir>...]): a fuzz target defining
# LLVMFuzzerTestOneInput. With -DPELORA_FUZZ=ON (clang) it is a libFuzzer program (scripts/fuzz-*
# run it); otherwise it is linked with a small replay main and one ctest, <target>.replay, hands it
# every file of the CORPUS folders, so each build compiles the target and replays its seeds.
# CORPUS folders may be made at build time: make the target depend on what writes them.
function(pelora_add_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  pelora_resolve_sources(ARG_SOURCES ${ARG_SOURCES})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE pelora_headers pelora_common Threads::Threads ${ARG_LIBS})
  if(PELORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay main (common/) is compiled once and linked into every target.
    target_link_libraries(${target} PRIVATE pelora_fuzz_replay)
    if(PELORA_BUILD_TESTS AND ARG_CORPUS)
      add_test(NAME ${target}.replay COMMAND ${target} ${ARG_CORPUS})
      set_tests_properties(${target}.replay PROPERTIES TIMEOUT 600 LABELS fuzz)
    endif()
  endif()
endfunction()

# Instruction-set levels, pelora_isa_sources and kernel families (pelora_kernel_family).
include(${CMAKE_CURRENT_LIST_DIR}/pelora_kernels.cmake)

# Install rules and the package files (pelora_install_*).
include(${CMAKE_CURRENT_LIST_DIR}/pelora_install.cmake)

# Generated tansy model packages (pelora_tansy_package).
include(${CMAKE_CURRENT_LIST_DIR}/pelora_tansy_package.cmake)
