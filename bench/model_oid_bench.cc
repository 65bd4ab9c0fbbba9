// Object-id throughput (SHA-256 of the package bytes) on a 256 MB package, beside OpenSSL's
// SHA-256 of the same bytes in the same process. Both report bytes per second.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pelora.h"

namespace {

constexpr size_t kPayload = 256u << 20;

// A tar package (meta.json and a 256 MB payload of random bytes) made once per run.
class Package {
 public:
  Package() {
    char tmpl[] = "/tmp/pelora_oid_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::ofstream(dir_ + "/meta.json")
        << R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "bench"})";
    std::string cmd = "cd " + dir_ + " && head -c " + std::to_string(kPayload) +
                      " /dev/urandom > payload.bin && tar -cf package.tar meta.json payload.bin"
                      " && rm payload.bin";
    if (system(cmd.c_str()) != 0) return;
    path_ = dir_ + "/package.tar";
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes_ = s.str();
  }
  ~Package() {
    if (!dir_.empty()) (void)!system(("rm -rf " + dir_).c_str());
  }
  const std::string &path() const { return path_; }
  std::string &bytes() { return bytes_; }

 private:
  std::string dir_, path_, bytes_;
};

Package &package() {
  static Package p;
  return p;
}

void BM_ModelOid(benchmark::State &state) {
  std::string &bytes = package().bytes();
  if (bytes.empty()) {
    state.SkipWithError("could not make the package");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    pelora_model_t *model = nullptr;
    if (pelora_model_map_from_memory(&bytes[0], bytes.size(), nullptr, nullptr, &model) != 0) {
      state.SkipWithError("package refused");
      return;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(pelora_model_oid(model));
    state.PauseTiming();
    pelora_model_unload(&model);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ModelOid)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same bytes through OpenSSL's SHA-256 (EVP, in process), the yardstick for the digest.
void BM_OpenSslSha256(benchmark::State &state) {
  const std::string &bytes = package().bytes();
  if (bytes.empty()) {
    state.SkipWithError("could not make the package");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      return;
    }
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
