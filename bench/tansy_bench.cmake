target_compile_definitions(bench_tansy_bench PRIVATE
                           TANSY_BENCH_PACKAGE="${CMAKE_BINARY_DIR}/model/tansy/PM_tansy_1.0.0.tar")
add_dependencies(bench_tansy_bench tansy pelora_dorn tansy_default_package)
