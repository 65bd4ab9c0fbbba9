# Winograd convolutions: every variant against a float64 cross-correlation (itself checked
# against torch by /usr/bin/python3 once per program).
pelora_add_gtest(yew_x86_winograd_test
  SOURCES winograd_test.cc winograd_support.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
