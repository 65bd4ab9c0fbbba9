# Fuzz targets of the image kernels; scripts/fuzz-aux-filters, -contours and -warp run them under
# libFuzzer, and each build replays their seeds.
pelora_add_fuzz(aux_filter_fuzz
  SOURCES fuzz/filter_fuzz.cc
  LIBS yew_cv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/filters)
# The contour finder on random binary images.
pelora_add_fuzz(aux_contours_fuzz
  SOURCES fuzz/contours_fuzz.cc
  LIBS yew_cv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/contours)
# The warps on random sizes, strides and matrices with guard bytes around the destination.
pelora_add_fuzz(aux_warp_fuzz
  SOURCES fuzz/warp_fuzz.cc
  LIBS yew_cv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/warp)
