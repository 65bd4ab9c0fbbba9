# OpenSSL's SHA-256 is the object id's yardstick.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(bench_model_oid_bench PRIVATE OpenSSL::Crypto)
