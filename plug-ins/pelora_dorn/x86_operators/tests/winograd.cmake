# Winograd convolutions: every variant against a float64 cross-correlation (itself checked
# against torch by /usr/bin/python3 once per program).
pelora_add_gtest(yew_x86_winograd_test
  SOURCES winograd_test.cc winograd_support.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
# The float64 cross-correlation, a quarter of the program's run time unoptimised.
pelora_optimised_test_sources(yew_x86_winograd_test winograd_support.cc)
