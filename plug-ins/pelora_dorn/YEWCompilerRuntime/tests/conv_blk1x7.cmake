# The generated 16-channel blocked convolution with 1x7 tiles: every slot of the twelve tables
# against the ordered tile reference, selection and epilogues, the worked sizes of both levels,
# and the drivers against the ordered reference of the whole convolution and against torch.
pelora_add_gtest(yew_conv_blk1x7_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_blk1x7_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_blk1x7_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_n16chw_general_direct_blk1x7_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
