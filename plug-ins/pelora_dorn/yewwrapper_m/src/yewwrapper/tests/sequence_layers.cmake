# The sequence family's layers (recurrent, CTC, correlation, sampling and warping) through the x86
# backend, against plain loops and torch / numpy references.
pelora_add_gtest(yewwrapper_sequence_layers_test
  SOURCES sequence_recurrent_test.cc sequence_ctc_test.cc sequence_sampling_test.cc
          sequence_refusal_test.cc sequence_network_test.cc
          sequence_support.cc
  LIBS yewwrapper_layer_test_support yew_x86_python_reference)
target_include_directories(yewwrapper_sequence_layers_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../../../x86_operators/tests)
