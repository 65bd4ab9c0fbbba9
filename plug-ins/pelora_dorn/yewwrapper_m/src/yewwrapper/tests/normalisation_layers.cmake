# The normalisation, scaling and reduction layer types through the x86 backend, by both
# description paths, against plain references and against OpenCV's DNN module on the same
# caffe networks (written at build time).
set(normalisation_oracle ${CMAKE_CURRENT_BINARY_DIR}/normalisation_opencv)
add_custom_command(
  OUTPUT ${normalisation_oracle}/cases.txt
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/normalisation_opencv_reference.py
          ${normalisation_oracle}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/normalisation_opencv_reference.py
  COMMENT "Running the normalisation networks through OpenCV"
  VERBATIM)
add_custom_target(normalisation_oracle DEPENDS ${normalisation_oracle}/cases.txt)

pelora_add_gtest(yewwrapper_normalisation_test
  SOURCES normalisation_layers_test.cc normalisation_oracle_test.cc normalisation_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_test_support)
add_dependencies(yewwrapper_normalisation_test normalisation_oracle)
target_compile_definitions(yewwrapper_normalisation_test PRIVATE
  NORMALISATION_ORACLE="${normalisation_oracle}")
