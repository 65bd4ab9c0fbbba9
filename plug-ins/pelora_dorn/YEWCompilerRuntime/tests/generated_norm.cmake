# The normalisation family and its kernel classes in one program: every row of norm_kernels.inc
# and the arg entries against the ordered references of reference/, torch and numpy in float64
# (by the shared reference helper), the classes through the registry and in models that
# tools/yncr_model.py writes, run against numpy.
pelora_add_gtest(yew_generated_norm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/norm_kernels_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/norm_classes_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_x86_operators yew_norm_reference yew_x86_test_support
       yew_x86_python_reference)
target_compile_definitions(yew_generated_norm_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
