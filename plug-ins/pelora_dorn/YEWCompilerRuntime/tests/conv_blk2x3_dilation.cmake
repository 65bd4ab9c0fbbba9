# The generated dilated 2x3-block n16chw convolution: every tile kernel of its table, the ReLU's
# NaN and -0, the blocking records and sizes under forced L2 sizes, the packing, and the whole
# convolution against the shared blocked reference and torch (PELORA_TEST_FULL_GRID=1: every
# dilation pair in the tile sweep).
pelora_add_gtest(yew_conv_blk2x3_dilation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_blk2x3_dilation_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma objects hold no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_blk2x3_dilation_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=blk2x3_dilation -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
