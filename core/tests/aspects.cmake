# Aspect handlers: recording aspect plug-ins from one source, installed through the environment
# variables. asp_a is also the recorder of the front-end tests of libpelora.
set(core_aspect_plugins "")
function(core_aspect_plugin target)
  pelora_add_test_plugin(${target} SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/aspect_plugin.cc
                         NAME_MACRO ASP_NAME LIBS pelora_core ${ARGN})
  set(core_aspect_plugins ${core_aspect_plugins} ${target} PARENT_SCOPE)
endfunction()
core_aspect_plugin(asp_a)
core_aspect_plugin(asp_b)
core_aspect_plugin(asp_c)
core_aspect_plugin(asp_refuse DEFINES ASP_STARTUP_FAILS)
# The pointcut benchmark's one trivial handler: counts, logs nothing.
core_aspect_plugin(bench_aspect DEFINES ASP_QUIET)

pelora_add_gtest(core_aspect_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aspect_test.cc
  LIBS pelora_core ${CMAKE_DL_LIBS}
  LABELS tsan)
target_compile_definitions(core_aspect_tests PRIVATE
                           PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                           PELORA_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(core_aspect_tests ${core_aspect_plugins} tp_annotator tp_aspect)
