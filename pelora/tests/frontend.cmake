# Library start-up, PELPI helpers and the annotator front end.

# Test annotators from one source; they land beside the core, where the loader finds them by bare
# name. asp_a (the recording aspect) and tp_backend come from the core's tests.
pelora_add_test_plugin(ta_echo SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/annotator_plugin.cc
                       NAME_MACRO TA_NAME LIBS pelora pelora_core)
pelora_add_test_plugin(ta_bare SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/annotator_plugin.cc
                       NAME_MACRO TA_NAME LIBS pelora pelora_core DEFINES TA_BARE)

pelora_add_gtest(frontend_tests
  SOURCES lib_test.cc annotator_test.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS})
target_compile_definitions(frontend_tests PRIVATE
                           PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
add_dependencies(frontend_tests ta_echo ta_bare asp_a tp_backend)

# The helpers and the internal request check, from libpelora's archive (the check is hidden).
pelora_add_gtest(pelpi_tests
  SOURCES pelpi_test.cc
  LIBS pelora_static pelora_core)
