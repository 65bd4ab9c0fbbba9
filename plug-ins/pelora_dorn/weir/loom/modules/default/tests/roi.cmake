# The region-of-interest pooling operators: torchvision and numpy references, and the run of a
# graph whose ROIs name an image that is not there, through the plug-in's front end.
pelora_add_gtest(loom_default_roi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/roi_test.cc
  LIBS loom_default_summary_support)

pelora_add_gtest(loom_default_roi_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/roi_plugin_test.cc
  LIBS dorn_test_support)
add_dependencies(loom_default_roi_plugin_test pelora_dorn)
