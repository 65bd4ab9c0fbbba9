# Reductions, argmax, top-k, softmax, pooling and the normalisations: one program per group, each
# asking python for its references once.
add_library(loom_default_summary_support STATIC ${CMAKE_CURRENT_LIST_DIR}/summary_graphs.cc)
pelora_test_support(loom_default_summary_support)
target_link_libraries(loom_default_summary_support PUBLIC loom_default_test_support)
target_link_libraries(loom_default_summary_support PRIVATE GTest::gtest)
foreach(group reduce argmax softmax pool lrn norm)
  pelora_add_gtest(loom_default_${group}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cc
    LIBS loom_default_summary_support)
endforeach()
