# The generated 1x1 stride-1 n16chw convolution with 1x6 tiles: every micro-kernel of the table
# through its selector, the planner's worked values, packing and sizes, and the whole convolution
# against the single-chain reference at forced L2 sizes and against torch.
pelora_add_gtest(yew_conv_n16chw_f1s1_blk1x6_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_n16chw_f1s1_blk1x6_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (built -mavx -mfma; the runtime runs it on
# processors without AVX2). The general direct tests show that the scan finds a planted one.
add_test(NAME yew_conv_n16chw_f1s1_blk1x6_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_n16chw_direct_f1s1_blk1x6_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
