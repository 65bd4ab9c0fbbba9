// Copy of a 1920x1080 NV12 host frame (packed: one block; strided: one 2D copy per plane) beside
// a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "pelora.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
// NV12 has a full-size luma plane and a half-size interleaved chroma plane: 2,073,600 + 1,036,800
// = 3,110,400 bytes.
constexpr size_t kBytes = size_t{kW} * kH * 3 / 2;

// The static local runs the initialisation once, on the first call; later calls return the stored
// result, a failure included.
bool environment() {
  static const bool up = pelora_env_init("frame_bench") == 0;
  return up;
}

// A dst_stride of 0 selects a packed destination; any other value is the stride of both planes,
// whose rows are equally wide in bytes. The source is packed either way.
void copy_frames(benchmark::State &state, int32_t dst_stride) {
  if (!environment()) {
    state.SkipWithError("no environment");
    return;
  }
  const int32_t packed[4] = {0, 0, 0, 0};
  const int32_t strided[4] = {dst_stride, dst_stride, 0, 0};
  pelora_frame_t *src = pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, kW, kH, packed, 0);
  pelora_frame_t *dst = pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, kW, kH,
                                           dst_stride ? strided : packed, 0);
  if (!src || !dst) {
    state.SkipWithError("no frames");
    return;
  }
  // One memset covers both planes because the packed source is a single block starting at
  // plane[0].
  memset(src->plane[0], 0x5a, kBytes);
  for (auto _ : state) {
    int rc = pelora_frame_copy(src, &dst);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  // Only pixel bytes count, not row padding, so the rate compares with the plain memcpy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  pelora_frame_free(&src);
  pelora_frame_free(&dst);
}

void BM_FrameCopyNV12_1080p(benchmark::State &state) { copy_frames(state, 0); }
BENCHMARK(BM_FrameCopyNV12_1080p)->Unit(benchmark::kMicrosecond);

// A stride of 2048 leaves 128 bytes of padding after each 1920-byte row.
void BM_FrameCopyNV12_1080p_Strided(benchmark::State &state) { copy_frames(state, 2048); }
BENCHMARK(BM_FrameCopyNV12_1080p_Strided)->Unit(benchmark::kMicrosecond);

void BM_MemcpyNV12_1080p(benchmark::State &state) {
  std::vector<unsigned char> src(kBytes, 0x5a), dst(kBytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyNV12_1080p)->Unit(benchmark::kMicrosecond);

}  // namespace
