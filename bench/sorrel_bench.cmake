target_link_libraries(bench_sorrel_bench PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(bench_sorrel_bench PRIVATE SORREL_PLUGIN_FILE="$<TARGET_FILE:sorrel>")
add_dependencies(bench_sorrel_bench sorrel)
