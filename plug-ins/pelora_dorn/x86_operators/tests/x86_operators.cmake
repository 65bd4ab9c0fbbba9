# Tests of the x86 operator library. The support library (every level in turn, guarded buffers,
# ordered references) is shared with the later kernel families' tests.
add_library(yew_x86_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/x86_test_support.cc)
pelora_test_support(yew_x86_test_support)
target_include_directories(yew_x86_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(yew_x86_test_support PUBLIC yew_x86_operators yew_common_cpuid pelora_common
                      GTest::gtest)

# Prints the record a fresh process fills, for the environment-override table.
add_executable(yew_x86_cpu_record_child ${CMAKE_CURRENT_LIST_DIR}/cpu_record_child.cc)
target_link_libraries(yew_x86_cpu_record_child PRIVATE yew_x86_operators)

pelora_add_gtest(yew_x86_foundation_test
  SOURCES cpu_info_test.cc fp16_test.cc tensor_desc_test.cc quant_test.cc vec_test.cc
          test_support_test.cc
  LIBS yew_x86_test_support)
add_dependencies(yew_x86_foundation_test yew_x86_cpu_record_child)
target_compile_definitions(yew_x86_foundation_test PRIVATE
  YEW_X86_CPU_RECORD_CHILD="$<TARGET_FILE:yew_x86_cpu_record_child>"
  YEW_X86_TEST_PYTHON="/usr/bin/python3"
  YEW_X86_FP16_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/fp16_reference.py")

# The matrix multiplication; OpenBLAS is the outside oracle.
find_library(YEW_X86_OPENBLAS openblas REQUIRED)
pelora_add_gtest(yew_x86_gemm_test OPTIMISED
  SOURCES gemm_test.cc
  LIBS yew_x86_test_support ${YEW_X86_OPENBLAS})

# Exponential, activations, softmax, reductions, combinations and their operators; torch (by
# /usr/bin/python3) gives the operators' reference results.
pelora_add_gtest(yew_x86_elementwise_test
  SOURCES math_test.cc elementwise_kernels_test.cc elementwise_ops_reference_test.cc
          elementwise_ops_status_test.cc
  LIBS yew_x86_test_support)
target_compile_definitions(yew_x86_elementwise_test PRIVATE
  YEW_X86_TEST_PYTHON="/usr/bin/python3"
  YEW_X86_ELEMENTWISE_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/elementwise_reference.py")
