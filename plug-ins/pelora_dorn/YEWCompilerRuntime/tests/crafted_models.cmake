# Crafted models at the runtime's bounds, each fault's model beside its neighbour that runs:
# every case in a process of its own (the memory cases under an address-space cap), the models
# written by tools/yncr_model.py at test time.
pelora_add_gtest(yew_crafted_models_test EACH_CASE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crafted_models_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_norm_reference)
target_compile_definitions(yew_crafted_models_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
