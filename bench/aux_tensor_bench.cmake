# The frame-to-tensor transform beside OpenCV's conversion, resize and blob functions.
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn)
target_link_libraries(bench_aux_tensor_bench PRIVATE pelora_aux ${OpenCV_LIBS})
target_include_directories(bench_aux_tensor_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
