target_compile_definitions(bench_demo_bench PRIVATE
  WORDGUARD_BENCH_PACKAGE="${WORDGUARD_DEFAULT_PACKAGE}"
  TANSY_BENCH_PACKAGE="${CMAKE_BINARY_DIR}/model/tansy/PM_tansy_1.0.0.tar"
  DEMO_BENCH_PYTHON="/usr/bin/python3"
  DEMO_BENCH_TORCH_TOOL="${CMAKE_CURRENT_SOURCE_DIR}/tansy_torch_encoder.py")
add_dependencies(bench_demo_bench wordguard tansy pelora_dorn wordguard_default_package
                 tansy_default_package)
