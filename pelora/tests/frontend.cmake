# Library start-up, PELPI helpers and the annotator front end.

# Test annotators from one source; they land beside the core, where the loader finds them by bare
# name. asp_a (the recording aspect) and tp_backend come from the core's tests.
pelora_add_test_plugin(ta_echo SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/annotator_plugin.cc
                       NAME_MACRO TA_NAME LIBS pelora pelora_core)
pelora_add_test_plugin(ta_bare SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/annotator_plugin.cc
                       NAME_MACRO TA_NAME LIBS pelora pelora_core DEFINES TA_BARE)

pelora_add_gtest(frontend_tests
  SOURCES lib_test.cc annotator_test.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS})
target_include_directories(frontend_tests PRIVATE ${CMAKE_SOURCE_DIR}/common
                           ${CMAKE_SOURCE_DIR}/core/tests)
target_compile_definitions(frontend_tests PRIVATE
                           PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
add_dependencies(frontend_tests ta_echo ta_bare asp_a tp_backend)

# The helpers and the internal request check, compiled straight into the test.
pelora_add_gtest(pelpi_tests
  SOURCES pelpi_test.cc ${CMAKE_SOURCE_DIR}/pelora/src/pelpi.cc ${PELON_SOURCES}
  LIBS pelora_core)
target_include_directories(pelpi_tests PRIVATE ${CMAKE_SOURCE_DIR}/pelora/src
                           ${CMAKE_SOURCE_DIR}/pelora/pelon ${CMAKE_SOURCE_DIR}/common)

# libpelora exports the front-end interface and none of its internals.
add_test(NAME frontend_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=__plugin_name;pelora_meta;pelora_version;pelora_revision;pelora_init;pelora_deinit;pelora_product_name;pelora_error_info;pelpi_resp;pelpi_error;pelpi_error_ex;pelora_annotator_open;pelora_annotator_process;pelora_annotator_close;pelora_annotator_startup;pelora_annotator_terminate;pelora_annotator_get_config_schema;pelora_annotator_get_params_schema;pelora_annotator_get_result_schema"
          "-DFORBIDDEN=pelpi_validate|kit_types|pelora_pointcut"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
