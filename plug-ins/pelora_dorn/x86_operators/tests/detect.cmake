# The detection-head and sampling operators: hand tables, brute-force and torch/torchvision
# references (through /usr/bin/python3), and the refusals of data that would read out of bounds;
# with them the tests of the references' kept results.
add_library(yew_x86_python_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/python_reference.cc)
pelora_test_support(yew_x86_python_reference)
target_link_libraries(yew_x86_python_reference PUBLIC GTest::gtest)

pelora_add_gtest(yew_x86_detect_test
  SOURCES ctc_test.cc detection_output_test.cc prior_box_test.cc python_reference_test.cc
          roi_pooling_test.cc warp_test.cc
  LIBS yew_x86_operators yew_x86_python_reference)

# Random descriptors, records and network data through every check, shape query and forward.
pelora_add_fuzz(yew_x86_detect_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/detect_fuzz.cc
  LIBS yew_x86_operators
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/detect_seeds)
