# The ROI, detection and warp entries and their classes in one program: the entries against the
# ordered references of reference/, the operator library's ROI pooling and detection output, and
# torchvision and torch (by the shared reference helper); the classes made through the registry
# and loaded from a model tools/yncr_model.py writes.
pelora_add_gtest(yew_roi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/roi_kernels_test.cc ${CMAKE_CURRENT_LIST_DIR}/roi_classes_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/model_tool.cc
  LIBS yew_runtime yew_x86_operators yew_roi_reference yew_x86_test_support
       yew_x86_python_reference)
target_compile_definitions(yew_roi_test PRIVATE
  YNCR_MODEL_PYTHON="/usr/bin/python3" YNCR_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_MODEL_DRIVER="${CMAKE_CURRENT_LIST_DIR}/model_tool_driver.py")
