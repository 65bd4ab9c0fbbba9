# The ordered reference of the blocked convolution families (reference/blocked_reference.h)
# against the conv kit's chain, and its two chunk paths.
pelora_add_gtest(yew_blocked_reference_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blocked_reference_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support)
# That reference and the conv kit's chains and layout conversions, for every convolution family's
# tests (the yew3 net tests', which reach the kernels through the plug-in, too: headers only).
set(yew_conv_kit_dir ${CMAKE_CURRENT_LIST_DIR}/reference)
pelora_test_reference(yew_conv_kit
  SOURCES ${yew_conv_kit_dir}/blocked_reference.cc ${yew_conv_kit_dir}/conv_kit.cc
  LIBS GTest::gtest pelora_common)
target_include_directories(yew_conv_kit PUBLIC ${YEW_RUNTIME_DIR} ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/x86_operators/tests
                           ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/x86_operators)
