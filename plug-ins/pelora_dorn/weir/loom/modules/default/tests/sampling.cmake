# Resampling (interp, gridsample, bilateralslice, heatmap2coord) and the lstm, against torch and
# numpy models.
add_library(loom_default_sampling_support STATIC ${CMAKE_CURRENT_LIST_DIR}/sampling_cases.cc)
pelora_test_support(loom_default_sampling_support)
target_link_libraries(loom_default_sampling_support PUBLIC loom_default_summary_support)
target_link_libraries(loom_default_sampling_support PRIVATE GTest::gtest)
foreach(group sampling lstm)
  pelora_add_gtest(loom_default_${group}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cc
    LIBS loom_default_sampling_support)
endforeach()

# The lengths refusal as the plug-in's callers see it.
pelora_add_gtest(loom_default_lstm_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lstm_plugin_test.cc
  LIBS dorn_test_support loom_default_summary_support)
add_dependencies(loom_default_lstm_plugin_test pelora_dorn)
