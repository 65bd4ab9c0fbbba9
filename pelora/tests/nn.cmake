# Network front end, over test backends built from one source. They land beside the core, where
# the loader finds them by bare name; asp_a (the recording aspect) comes from the core's tests and
# ta_echo (an annotator) from frontend.cmake.
function(nn_test_backend target)
  pelora_add_test_plugin(${target} SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/backend_plugin.cc
                         NAME_MACRO TB_NAME LIBS pelora pelora_core ${ARGN})
endfunction()
nn_test_backend(tb_net)
nn_test_backend(tb_bare DEFINES TB_BARE)
nn_test_backend(tb_notable DEFINES TB_NO_TABLE)

pelora_add_gtest(nn_tests
  SOURCES nn_test.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS})
target_include_directories(nn_tests PRIVATE ${CMAKE_SOURCE_DIR}/common
                           ${CMAKE_SOURCE_DIR}/core/tests)
target_compile_definitions(nn_tests PRIVATE
                           PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                           NN_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(nn_tests tb_net tb_bare tb_notable ta_echo asp_a)

add_test(NAME nn_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_nn_create;pelora_nn_destroy;pelora_nn_prepare;pelora_nn_preprocess;pelora_nn_forward;pelora_nn_extend_output;pelora_nn_reshape;pelora_nn_tensor_info;pelora_nn_get_tensor;pelora_nn_get_properties;pelora_nn_forward_async;pelora_nn_forward_await"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
