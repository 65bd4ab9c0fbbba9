# The image kernels' own tests: every variant of a family against a plain reference (or OpenCV,
# the oracle of the geometry, colour, filter and intensity kernels) over shapes with the tails,
# and yew::common (CPU record, aligned blocks, logger).
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
pelora_add_gtest(yew_cv_kernel_tests
  SOURCES geometry_kernels_test.cc colour_kernels_test.cc resize_kernels_test.cc
          warp_kernels_test.cc resize_area_test.cc dense_solve_test.cc householder_test.cc
          three_pair_fits_test.cc
          cpu_info_test.cc log_message_test.cc
  LIBS yew_cv ${OpenCV_LIBS})
target_include_directories(yew_cv_kernel_tests PRIVATE ${OpenCV_INCLUDE_DIRS})
# Its table of members shares names with the geometry test's: a unity batch of its own.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/resize_kernels_test.cc PROPERTY
             SKIP_UNITY_BUILD_INCLUSION ON)
# The border, filter, intensity, HSV and weighted-add kernels, every variant forced in turn, and
# the morphology, contour and statistics kernels. The references run over large pictures: they
# compile optimised in a library of their own.
pelora_test_reference(yew_cv_reference SOURCES filter_reference.cc intensity_reference.cc
                      LIBS yew_cv ${OpenCV_LIBS})
target_include_directories(yew_cv_reference PUBLIC ${OpenCV_INCLUDE_DIRS})
pelora_add_gtest(yew_cv_optimised_kernel_tests
  SOURCES filter_kernels_test.cc intensity_kernels_test.cc morph_kernels_test.cc
          contour_kernels_test.cc statistics_kernels_test.cc
  LIBS yew_cv_reference yew_cv ${OpenCV_LIBS})
target_include_directories(yew_cv_optimised_kernel_tests PRIVATE ${OpenCV_INCLUDE_DIRS})
# Several threads share the first use of the HSV tables.
pelora_add_gtest(yew_cv_intensity_thread_tests
  SOURCES intensity_threads_test.cc
  LIBS yew_cv
  LABELS tsan)
# The 256-bit warp kernels against a model of their arithmetic; the model sets rounding modes and
# asks the processor for its reciprocal estimate (a source built for AVX alone).
pelora_add_gtest(yew_cv_warp_tests
  SOURCES warp_wide_test.cc
  LIBS yew_cv)
pelora_isa_sources(avx TARGET yew_cv_warp_tests ${CMAKE_CURRENT_LIST_DIR}/warp_rcp_avx.cc)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/warp_wide_test.cc APPEND PROPERTY COMPILE_OPTIONS
             -frounding-math)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/warp_wide_test.cc PROPERTY SKIP_PRECOMPILE_HEADERS ON)
