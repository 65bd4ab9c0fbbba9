# Pooling, resampling and data movement: torch and numpy (through /usr/bin/python3) give the
# reference results, one reference program per test source.
pelora_add_gtest(yew_x86_pool_test
  SOURCES pool_test.cc resample_test.cc move_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
target_compile_definitions(yew_x86_pool_test PRIVATE
  YEW_X86_POOL_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/pool_reference.py"
  YEW_X86_RESAMPLE_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/resample_reference.py"
  YEW_X86_MOVE_REFERENCE="${CMAKE_CURRENT_LIST_DIR}/move_reference.py")
