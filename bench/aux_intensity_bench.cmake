# Runs the yew.cv intensity, statistics and histogram kernels beside OpenCV.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(bench_aux_intensity_bench PRIVATE pelora_aux_objects ${OpenCV_LIBS})
target_include_directories(bench_aux_intensity_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
