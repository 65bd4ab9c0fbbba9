# The generated 2x3-block n16chw direct convolution: every tile-kernel slot of its twenty tables,
# the selectors and epilogues, the worked block and size values, and the whole convolution
# against the two-path reference and against torch (PELORA_TEST_FULL_GRID=1: the full grid).
pelora_add_gtest(yew_conv_blk2x3_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_blk2x3_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_blk2x3_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_n16chw_general_direct_blk2x3_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
