# pelora_aux tests; OpenCV is the oracle of the frame conversions.
# aux_test(<name> <exports> OPENCV <components>... SOURCES <files>... [INCLUDES <dirs>...]
#          REQUIRED <symbols> FORBIDDEN <regex>): a test program over the library's objects, and
# the check that the library exports the symbols it serves and none of its internals.
function(aux_test name exports)
  cmake_parse_arguments(_t "" "FORBIDDEN" "OPENCV;SOURCES;INCLUDES;REQUIRED" ${ARGN})
  find_package(OpenCV REQUIRED COMPONENTS ${_t_OPENCV})
  pelora_add_gtest(${name} SOURCES ${_t_SOURCES}
                   LIBS pelora_aux_objects pelora ${OpenCV_LIBS} ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${OpenCV_INCLUDE_DIRS} ${_t_INCLUDES}
                             ${CMAKE_SOURCE_DIR}/pelora/src ${CMAKE_SOURCE_DIR}/pelora/tests
                             ${CMAKE_SOURCE_DIR}/pelora/tests/plugins)
  add_dependencies(${name} testdev)
  add_test(NAME ${exports}
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora_aux>
            "-DREQUIRED=${_t_REQUIRED}" "-DFORBIDDEN=${_t_FORBIDDEN}"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
endfunction()

aux_test(pelora_aux_tests pelora_aux_exports OPENCV core imgproc
  SOURCES checks_test.cc table_ops_test.cc flip_test.cc transform_test.cc cvt_color_test.cc
  REQUIRED "__plugin_name;pelora_aux_version;pelora_aux_revision;pelora_aux_meta;pelora_frame_resize;pelora_frame_scale;pelora_frame_rotate;pelora_frame_warpaffine;pelora_frame_warpaffine_with_border;pelora_frame_warpperspective;pelora_frame_warpperspective_with_border;pelora_frame_equalize_hist;pelora_frame_crop;pelora_frame_crop_batch;pelora_frame_flip;pelora_frame_cvt_color;pelora_frame_transform_to_tensor"
  FORBIDDEN "(yew|aux_host|check_|prepare_|frame_crop_inner|inherit_frame_info)")
add_dependencies(pelora_aux_tests pelora_aux)
# By full path: under the sanitizers dlopen searches from their runtime, not from the test.
target_compile_definitions(pelora_aux_tests PRIVATE AUX_LIBRARY="$<TARGET_FILE:pelora_aux>"
                           AUX_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}")
# Border and filter frame operations; OpenCV's filters are the oracle.
aux_test(pelora_aux_filter_tests pelora_aux_filter_exports OPENCV core imgproc
  SOURCES filter_ops_test.cc
  REQUIRED "pelora_frame_pad;pelora_frame_box_filter;pelora_frame_adaptive_threshold"
  FORBIDDEN "(yew|to_kernel_border_type|prepare_cpu_op_frames)")
# Morphology, contours and transform estimation: cv::dilate, cv::erode, cv::findContours and the
# calib3d estimators are their oracles.
aux_test(pelora_aux_morph_tests pelora_aux_morph_exports OPENCV core imgproc calib3d
  SOURCES morph_test.cc contours_test.cc estimation_test.cc
  INCLUDES ${CMAKE_SOURCE_DIR}/yew.cv/tests
  REQUIRED "pelora_frame_dilate;pelora_frame_erode;pelora_frame_find_contours;pelora_find_affine_transform;pelora_find_rigid_transform;pelora_find_similarity_transform;pelora_find_homography"
  FORBIDDEN "(yew|aux_host|check_|prepare_|contours_to_arrays)")
# Histogram and statistics kernels and the intensity frame operations; OpenCV and plain scalar
# references in the tests are the oracles.
aux_test(pelora_aux_intensity_tests pelora_aux_intensity_exports OPENCV core imgproc
  SOURCES statistics_test.cc intensity_ops_test.cc
  INCLUDES ${CMAKE_SOURCE_DIR}/yew.cv/tests
  REQUIRED "pelora_frame_equalize_hist;pelora_frame_mean_stddev;pelora_frame_adjust_brightness;pelora_frame_adjust_contrast;pelora_frame_adjust_gamma;pelora_frame_adjust_hue;pelora_frame_adjust_saturation;pelora_frame_add_weighted"
  FORBIDDEN "(yew|aux_host|prepare_)")
# Image files, .npy files and the frame-to-tensor fills: OpenCV's codecs and numpy (through
# /usr/bin/python3) are the oracles.
aux_test(pelora_aux_tensor_tests pelora_aux_tensor_exports OPENCV core imgproc imgcodecs
  SOURCES npy_test.cc image_files_test.cc tensor_fill_test.cc
  REQUIRED "pelora_frame_to_tensor;pelora_frame_transform_to_tensor_batch;pelora_frame_load;pelora_frame_load_from_memory;pelora_frame_save;pelora_frame_encode;pelora_tensor_from_npy;pelora_tensor_to_npy;pelora_tensor_to_frames"
  FORBIDDEN "(stbi|npy_|parse_npy_header|load_the_npy_file|frame_utils_cpu_to_tensor|get_frame_fmt_from_tensor_color|pelora_resize_to_tensor_inner)")
target_compile_definitions(pelora_aux_tensor_tests PRIVATE AUX_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}")

# Decoder and .npy reader fuzz targets (scripts/fuzz-aux-images, scripts/fuzz-aux-npy); their seeds
# are written at build time and replayed by every build.
set(AUX_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/aux_fuzz_seeds)
add_custom_command(OUTPUT ${AUX_FUZZ_SEEDS}/stamp
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_aux_fuzz_seeds.py ${AUX_FUZZ_SEEDS}
  COMMAND ${CMAKE_COMMAND} -E touch ${AUX_FUZZ_SEEDS}/stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_aux_fuzz_seeds.py
  COMMENT "pelora_aux fuzz seeds")
add_custom_target(aux_fuzz_seeds ALL DEPENDS ${AUX_FUZZ_SEEDS}/stamp)
pelora_add_fuzz(aux_image_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/image_files_fuzz.cc
  LIBS pelora_aux_objects pelora
  CORPUS ${AUX_FUZZ_SEEDS}/images)
pelora_add_fuzz(aux_npy_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/npy_fuzz.cc
  LIBS pelora_aux_objects pelora
  CORPUS ${AUX_FUZZ_SEEDS}/npy)
add_dependencies(aux_image_fuzz aux_fuzz_seeds)
add_dependencies(aux_npy_fuzz aux_fuzz_seeds)
