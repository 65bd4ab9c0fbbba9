# The ordered references of reference/ that the kernel families' tests call, one library per set.
pelora_test_reference(yew_gemm_reference SOURCES reference/gemm_reference.cc
                      LIBS yew_x86_test_support)
pelora_test_reference(yew_product_reference SOURCES reference/product_reference.cc
                      LIBS yew_gemm_reference)
pelora_test_reference(yew_movement_reference SOURCES reference/movement_reference.cc)
pelora_test_reference(yew_norm_reference SOURCES reference/norm_reference.cc)
pelora_test_reference(yew_pooling_reference SOURCES reference/pooling_reference.cc)
pelora_test_reference(yew_roi_reference SOURCES reference/roi_reference.cc)
pelora_test_reference(yew_unary_reference SOURCES reference/unary_reference.cc)
