# The convolution by im2col and GEMM at its three levels and the packers and sizes of the blocked
# families without a computing body, in one program: the entries bit for bit against the GEMM
# family's ordered references plus the bias pass, within rounding of a double reference (and
# torch once), the workspace and packed sizes as tables, the packers with canaries.
pelora_add_gtest(yew_conv_gemm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_gemm_test.cc
  LIBS yew_runtime yew_conv_kit yew_gemm_reference yew_x86_test_support yew_x86_python_reference)

# The FMA and packed levels run on processors without AVX2 (built -mavx -mfma): no AVX2
# instruction in their object.
add_test(NAME yew_conv_gemm_avx2_scan
  COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:yew_runtime>,|>"
          -DFILTER=yncr_conv_gemm_avx_fma -P ${CMAKE_CURRENT_LIST_DIR}/scripts/avx2_scan.cmake)
