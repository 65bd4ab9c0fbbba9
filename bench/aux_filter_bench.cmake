# The filter benchmark calls the kernels of pelora_aux beside OpenCV's imgproc filters.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(bench_aux_filter_bench PRIVATE pelora_aux_objects ${OpenCV_LIBS})
target_include_directories(bench_aux_filter_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
