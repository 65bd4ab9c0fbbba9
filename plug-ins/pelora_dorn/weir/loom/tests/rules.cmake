# The operator catalogue, the check rules and the top-k operator.
pelora_add_gtest(loom_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/op_types_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rules_window_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rules_region_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rules_elementwise_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rules_shape_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rules_io_test.cc
  LIBS loom_core)
target_compile_definitions(loom_rules_test PRIVATE
  LOOM_TORCH_PYTHON="${LOOM_GRAPH_PYTHON}"
  LOOM_WINDOW_REF="${CMAKE_CURRENT_LIST_DIR}/window_sizes_ref.py")

pelora_add_gtest(loom_topk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/topk_test.cc
  LIBS loom_default)
target_compile_definitions(loom_topk_test PRIVATE LOOM_TORCH_PYTHON="${LOOM_GRAPH_PYTHON}")
