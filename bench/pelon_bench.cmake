# RapidJSON (rapidjson-dev, header only) is the reference the pelon benchmark runs beside.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
target_include_directories(bench_pelon_bench PRIVATE ${RAPIDJSON_INCLUDE_DIR})
# The forest document is shared with pelon's tests.
target_link_libraries(bench_pelon_bench PRIVATE pelora_common)
