# The morphology, contour and homography benchmark runs the yew.cv kernels beside OpenCV.
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d)
target_link_libraries(bench_aux_morph_bench PRIVATE pelora_aux_objects ${OpenCV_LIBS})
target_include_directories(bench_aux_morph_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
