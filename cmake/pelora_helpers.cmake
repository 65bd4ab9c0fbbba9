# Shared build helpers.

# pelora_add_plugin(<name> SOURCES ... [LIBS ...]): a plug-in file <name>.plp in <build>/lib.
function(pelora_add_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".plp")
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  target_link_libraries(${name} PRIVATE pelora_headers pelora_identity ${ARG_LIBS})
  # A plug-in's calls to its own functions never bind to another library's copy.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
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
                    OUTPUT_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  target_compile_definitions(${target} PRIVATE ${ARG_NAME_MACRO}=${ARG_NAME} ${ARG_DEFINES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/core/tests/plugins)
endfunction()

# pelora_add_gtest(<target> SOURCES ... [LIBS ...]): one test program; every case runs as its
# own ctest test, so cases that start the environment or set process-wide state stay apart.
function(pelora_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE pelora_headers GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads ${ARG_LIBS})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
  # Programs labelled "tsan" also run in the ThreadSanitizer build of scripts/test.
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY PELORA_TSAN_TESTS ${target})
  endif()
endfunction()

# pelora_isa_sources(<isa> files...): compile the files for one instruction set only; the code
# that calls them chooses at run time. isa: sse41, avx, avx2, fma, avx512.
function(pelora_isa_sources isa)
  if(isa STREQUAL "sse41")
    set(flags -msse4.1)
  elseif(isa STREQUAL "avx")
    set(flags -mavx)
  elseif(isa STREQUAL "avx2")
    set(flags -mavx2)
  elseif(isa STREQUAL "fma")
    set(flags -mavx2 -mfma)
  elseif(isa STREQUAL "avx512")
    set(flags -mavx512f -mavx512bw -mavx512dq -mavx512vl -mavx2 -mfma)
  else()
    message(FATAL_ERROR "unknown instruction set ${isa}")
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# pelora_add_fuzz(<target> SOURCES ... [LIBS ...] [CORPUS <dir>...]): a fuzz target defining
# LLVMFuzzerTestOneInput. With -DPELORA_FUZZ=ON (clang) it is a libFuzzer program; otherwise it
# is linked with a small replay main and every file of each CORPUS folder runs as one ctest, so
# each build compiles the target and replays its seeds.
option(PELORA_FUZZ "Build fuzz targets with libFuzzer (clang)" OFF)
function(pelora_add_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE pelora_headers Threads::Threads ${ARG_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/common)
  if(PELORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/common/testing/fuzz_replay.cc)
    if(PELORA_BUILD_TESTS AND ARG_CORPUS)
      add_test(NAME ${target}.replay COMMAND ${target} ${ARG_CORPUS})
      set_tests_properties(${target}.replay PROPERTIES TIMEOUT 600 LABELS fuzz)
    endif()
  endif()
endfunction()
