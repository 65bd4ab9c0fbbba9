# Reductions, argmax, top-k, softmax, pooling and the normalisations.
pelora_add_gtest(loom_default_summary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/summary_graphs.cc
          ${CMAKE_CURRENT_LIST_DIR}/reduce_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/softmax_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/pool_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/norm_test.cc
  LIBS loom_default_test_support)
