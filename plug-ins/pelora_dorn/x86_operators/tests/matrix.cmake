# Fully connected, matrix, recurrent and correlation operators, and the im2col they share with
# the convolutions.
pelora_add_gtest(yew_x86_matrix_test
  SOURCES im2col_test.cc
  LIBS yew_x86_test_support)
