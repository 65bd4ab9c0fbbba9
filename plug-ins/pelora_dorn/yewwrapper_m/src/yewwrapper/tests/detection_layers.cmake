# The detection and region layer types through the x86 backend: default boxes, detection
# decoding and proposals in one program, the region layers in another. References come from
# formulas in the tests, hand fixtures, and numpy/torchvision through /usr/bin/python3.
pelora_add_gtest(yewwrapper_detection_boxes_test
  SOURCES detection_boxes_test.cc detection_params_test.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_python_reference)
target_include_directories(yewwrapper_detection_boxes_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../../../x86_operators/tests)

pelora_add_gtest(yewwrapper_detection_regions_test
  SOURCES detection_regions_test.cc
  LIBS yewwrapper_layer_test_support yew_x86_python_reference)
target_include_directories(yewwrapper_detection_regions_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../../../x86_operators/tests)

# A single-shot detector head run by OpenCV's DNN module at build time, then by our network.
pelora_add_gtest(yewwrapper_detection_oracle_test
  SOURCES detection_oracle_test.cc normalisation_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)
yewwrapper_opencv_oracle(yewwrapper_detection_oracle_test detection_opencv_reference.py
                         DETECTION_ORACLE)
