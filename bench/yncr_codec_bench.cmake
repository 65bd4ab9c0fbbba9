# The compiled-graph runtime's constant decoder and half-precision widening; zlib is the
# decoder's yardstick.
find_package(ZLIB REQUIRED)
target_link_libraries(bench_yncr_codec_bench PRIVATE yew_runtime ZLIB::ZLIB)
