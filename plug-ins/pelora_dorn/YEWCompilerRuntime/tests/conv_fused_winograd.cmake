# The generated fused n16chw Winograd convolutions F(2x2,3x3), F(4x4,3x3) (plain and distributed)
# and F(6x6,3x3): every GEMM member bit for bit against the fused multiply-add chain, the filter
# transforms against numpy in float32, worked sizes, blocking invariance and the distributed
# variant's bits, and the whole convolution against float64 over the edge cases behind guard
# pages (torch checked once).
pelora_add_gtest(yew_conv_fused_winograd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_fused_winograd_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (built -mavx -mfma).
add_test(NAME yew_conv_fused_winograd_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_fused_winograd_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
