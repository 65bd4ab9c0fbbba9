# The geometry benchmark runs pelora_aux (and its kernels) beside OpenCV.
find_package(OpenCV REQUIRED COMPONENTS core)
target_link_libraries(bench_aux_geometry_bench PRIVATE pelora_aux_objects ${OpenCV_LIBS})
target_include_directories(bench_aux_geometry_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
