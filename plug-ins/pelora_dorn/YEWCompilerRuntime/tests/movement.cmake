# The data-movement and resampling entries and their classes in one program: every entry against
# the plain references of reference/, numpy and torch (by the shared reference helper), the
# classes through the registry and in models that tools/yncr_model.py writes.
pelora_add_gtest(yew_movement_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/movement_kernels_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/movement_classes_test.cc ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_movement_reference yew_x86_test_support yew_x86_python_reference)
target_compile_definitions(yew_movement_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py"
  YNCR_MOVEMENT_SEED="${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/movement.json")
