# The ordered reference of the blocked convolution families (generated/tests/blocked_reference.h)
# against the conv kit's chain, and its two chunk paths.
pelora_add_gtest(yew_blocked_reference_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blocked_reference_test.cc
  LIBS yew_runtime yew_x86_test_support)
