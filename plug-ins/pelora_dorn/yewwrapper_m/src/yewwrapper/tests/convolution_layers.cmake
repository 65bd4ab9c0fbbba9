# The convolution family's layers (convolution, deconvolution, pooling, interpolation, upsampling,
# local convolution) in small networks through the x86 backend: results against torch through
# /usr/bin/python3 at every instruction-set level, shapes and refusals through both description
# paths, and the convolution's algorithm choice under each policy.
pelora_add_gtest(yewwrapper_convolution_test
  SOURCES convolution_numeric_test.cc convolution_shape_test.cc convolution_algorithm_test.cc
          convolution_net_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_test_support yew_x86_python_reference)
