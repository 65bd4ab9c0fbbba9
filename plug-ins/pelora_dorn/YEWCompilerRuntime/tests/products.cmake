# The product-based entries and their classes in one program: matrix multiply, fully connected,
# GRU, chain CRF, correlation, transposed convolution, the locally connected filter and CTC,
# against the ordered references of reference/, brute force, torch (by the shared reference
# helper) and tool-written models run through createRuntime.
pelora_add_gtest(yew_product_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/product_kernels_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/product_classes_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_x86_operators yew_product_reference yew_x86_test_support
       yew_x86_python_reference)
target_compile_definitions(yew_product_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
