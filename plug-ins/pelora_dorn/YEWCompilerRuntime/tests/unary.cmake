# The single-input element-wise family and its classes in one program: every row of
# unary_kernels.inc against the ordered references of reference/ and numpy (by the shared
# reference helper), and the classes made through the registry on tensors of their own
# and loaded from models tools/yncr_model.py writes.
pelora_add_gtest(yew_unary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unary_kernels_test.cc ${CMAKE_CURRENT_LIST_DIR}/unary_classes_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_unary_reference yew_x86_test_support yew_x86_python_reference)
target_compile_definitions(yew_unary_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
