# Fully connected, matrix, recurrent and correlation operators, and the im2col they share with
# the convolutions; numpy and torch (by /usr/bin/python3, once per program) give the references.
pelora_add_gtest(yew_x86_matrix_test
  SOURCES im2col_test.cc matrix_test_support.cc fc_matmul_test.cc recurrent_test.cc correlation_test.cc
          matrix_status_test.cc
  LIBS yew_x86_test_support)
target_compile_definitions(yew_x86_matrix_test PRIVATE
  YEW_X86_TEST_PYTHON="/usr/bin/python3"
  YEW_X86_MATRIX_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/matrix_reference.py")
