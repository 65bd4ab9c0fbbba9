# The generated depthwise n16chw convolution with 2x3 tiles: every micro-kernel through its
# selector, the entry over kernels, strides, channels, sizes, pads, images and post-operations
# against the operator library's ordered depthwise reference, the packers and sizes of the six
# per-channel blocked types, and torch.
pelora_add_gtest(yew_conv_ds_blk2x3_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_ds_blk2x3_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma objects hold no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_ds_blk2x3_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=conv_n16chw_general_ds_blk2x3
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
