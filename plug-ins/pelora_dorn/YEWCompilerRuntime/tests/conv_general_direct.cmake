# The generated general direct convolution, plain and with the fused ReLU, in one program: every
# member, the selectors and row copies, the entries' sizes and packing at both levels, the
# drivers against the bias-first chain and large shapes against torch.
pelora_add_gtest(yew_conv_general_direct_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_general_direct_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)

# The family's avx_fma object holds no AVX2 instruction (it is built -mavx -mfma, and the runtime
# picks it on processors without AVX2); the planted object shows the scan finds one.
add_library(yew_conv_general_direct_planted OBJECT ${CMAKE_CURRENT_LIST_DIR}/scripts/planted_vpbroadcastd.cc)
add_dependencies(yew_conv_general_direct_test yew_conv_general_direct_planted)
add_test(NAME yew_conv_general_direct_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_general_direct_avx_fma
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
add_test(NAME yew_conv_general_direct_avx2_scan_finds_planted
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_conv_general_direct_planted>,|>"
          -DEXPECT=vpbroadcastd -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
