# The normalisation, scaling and reduction layer types through the x86 backend, by both
# description paths, against plain references and against OpenCV's DNN module on the same
# caffe networks (written at build time).
pelora_add_gtest(yewwrapper_normalisation_test
  SOURCES normalisation_layers_test.cc normalisation_oracle_test.cc normalisation_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_test_support)
yewwrapper_opencv_oracle(yewwrapper_normalisation_test normalisation_opencv_reference.py
                         NORMALISATION_ORACLE)
