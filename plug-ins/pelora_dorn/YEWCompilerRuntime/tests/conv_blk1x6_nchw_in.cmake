# The generated plain-input 1x6-tile convolution: every micro-kernel through its selector against
# the ordered tile chain, the selectors' refusals, sizes, packing and the accumulation routines,
# and the drivers against the blocked reference with the family's blend (a covering subset;
# PELORA_TEST_FULL_GRID=1 runs the whole grid) and torch.
pelora_add_gtest(yew_conv_blk1x6_nchw_in_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_blk1x6_nchw_in_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_blk1x6_nchw_in_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_n16chw_general_direct_blk1x6_nchw_in_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
