# The yew3 module's net operator: directly through the op table, and end to end as a graph of a
# folder model package through the network front end on the plug-in. Both write their models
# with tools/yncr_model.py at test time.
set(yew3_model_tool_dir ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/YEWCompilerRuntime/tests)
set(yew3_model_tool_definitions
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${yew3_model_tool_dir}/model_tool_driver.py")

pelora_add_gtest(yew3_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew3_net_test.cc ${yew3_model_tool_dir}/model_tool.cc
  LIBS weir pelora)
target_include_directories(yew3_net_test PRIVATE ${yew3_model_tool_dir})
target_compile_definitions(yew3_net_test PRIVATE ${yew3_model_tool_definitions})

# yew3_plugin_net_test(<name> SOURCES <files>... LIBS <libs>...): a graph test on the plug-in,
# with the model tool, the conv kit's references (conv_kit.h, conv_support.h) and the runtime's
# headers.
function(yew3_plugin_net_test name)
  cmake_parse_arguments(_t "" "" "SOURCES;LIBS" ${ARGN})
  pelora_add_gtest(${name} SOURCES ${_t_SOURCES} ${yew3_model_tool_dir}/model_tool.cc
                   LIBS dorn_test_support ${_t_LIBS})
  target_include_directories(${name} PRIVATE ${yew3_model_tool_dir}
                             ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/x86_operators/tests
                             ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/x86_operators
                             ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/YEWCompilerRuntime/src)
  target_compile_definitions(${name} PRIVATE ${yew3_model_tool_definitions})
  add_dependencies(${name} pelora_dorn)
endfunction()

yew3_plugin_net_test(yew3_net_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew3_net_plugin_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_conv_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_f1sn_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_blk1x6_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_blk1x7_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_general_direct_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_winograd_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_fused_winograd_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_ds_blk2x3_net_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew3_blk2x3_dilation_net_test.cc
  LIBS yew_conv_kit yew_x86_python_reference)
# The blocked 1x6-tile family's twenty shapes end to end against the blocked reference (the conv
# kit's library, compiled optimised): a program of its own.
yew3_plugin_net_test(yew3_general_blk1x6_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew3_general_blk1x6_net_test.cc
  LIBS yew_conv_kit yew_x86_python_reference)
# The plain-input 1x6-tile family end to end (a 224 x 224 first layer, three residuals) against
# the blocked reference: a program of its own.
yew3_plugin_net_test(yew3_blk1x6_nchw_in_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew3_blk1x6_nchw_in_net_test.cc LIBS yew_conv_kit)
# The 2x3-block family's twenty shapes end to end: a program of its own, since the blocked
# reference of 40 convolutions is most of its run time.
yew3_plugin_net_test(yew3_blk2x3_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew3_blk2x3_net_test.cc LIBS yew_conv_kit)
