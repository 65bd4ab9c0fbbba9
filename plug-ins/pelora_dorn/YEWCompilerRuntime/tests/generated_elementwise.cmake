# The broadcasting and flat element-wise families in one program: every table row against the
# ordered references (torch by the shared reference helper for GELU), and their kernel classes
# through the registry and through models that tools/yncr_model.py writes at test time (numpy
# checks the broadcaster's shapes).
set(YNCR_MODEL_TOOL ${CMAKE_SOURCE_DIR}/tools/yncr_model.py)
pelora_add_gtest(yew_generated_elementwise_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_test.cc ${CMAKE_CURRENT_LIST_DIR}/elementwise_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/elementwise_classes_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_x86_operators yew_x86_test_support yew_x86_python_reference)
target_compile_definitions(yew_generated_elementwise_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${YNCR_MODEL_TOOL}"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
