# The convolution kernel classes in one program: the parameter block and output shape, the built
# families through tool-written models against their entries and torch (by the shared reference
# helper), the fusion records through a recording family, and the refusals that keep a family
# inside its tensors.
pelora_add_gtest(yew_conv_classes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_classes_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_conv_kit yew_gemm_reference yew_x86_test_support yew_x86_python_reference)
target_compile_definitions(yew_conv_classes_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
