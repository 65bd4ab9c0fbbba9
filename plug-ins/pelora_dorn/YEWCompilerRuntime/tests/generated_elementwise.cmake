# The broadcasting and flat element-wise families in one program: every table row against the
# ordered references (numpy and torch by the shared reference helper for GELU and the shapes),
# and their kernel classes through the registry and through tool-written models.
set(YNCR_MODEL_TOOL ${CMAKE_SOURCE_DIR}/tools/yncr_model.py)
pelora_add_gtest(yew_generated_elementwise_test OPTIMISED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_test.cc ${CMAKE_CURRENT_LIST_DIR}/elementwise_test.cc
  LIBS yew_runtime yew_x86_operators yew_x86_test_support yew_x86_python_reference)
