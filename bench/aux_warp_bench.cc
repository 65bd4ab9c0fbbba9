// Affine and perspective bilinear warps of 1920x1080 BGR24 and NV12 pictures into 1920x1080 and
// 640x360 destinations through the kernels the frame warps call, on the 256-bit path and on the
// scalar one, each beside cv::warpAffine / cv::warpPerspective with an inverse map (one thread)
// on the same planes (NV12: luma as one channel, chroma as two with the chroma matrix).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "aux_bench_pictures.h"
#include "yew/cv/x86/warp.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;
using aux_bench::kH;
using aux_bench::kW;
using aux_bench::Source;
using aux_bench::source;

// A mild rotation and scale onto the destination, with a slight tilt for the perspective warp.
std::vector<float> matrixFor(int dw, bool persp) {
  const float s = static_cast<float>(kW) / dw;
  return {0.98f * s, 0.17f * s, 20.0f, -0.17f * s, 0.98f * s, 150.0f,
          persp ? 1e-5f : 0.0f, persp ? 2e-5f : 0.0f, 1.0f};
}

// The entries pick their path from the flag word; the scalar rows hide the 256-bit level.
void BM_Warp(benchmark::State &state, bool wide, bool nv12, bool persp, int dw, int dh) {
  const uint32_t real = yew::common::getCpuInfo()->flags;
  if (wide && !(real & yew::common::kCpuFma)) {
    state.SkipWithError("no 256-bit FMA level here");
    return;
  }
  const uint32_t old = yew::common::setCpuFlagsForTesting(wide ? real : 0);
  Source &s = source();
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  const std::vector<float> m = matrixFor(dw, persp);
  for (auto _ : state) {
    if (!nv12) {
      (persp ? k::warpPerspectiveLinearU8C3 : k::warpAffineLinearU8C3)(
          kH, kW, kW * 3, s.bgr.data(), dh, dw, dw * 3, out.data(), m.data(), 0, 0);
    } else {
      (persp ? k::warpPerspectiveLinearNV12 : k::warpAffineLinearNV12)(
          kH, kW, kW, s.nv12.data(), kW, s.nv12.data() + kW * kH, dh, dw, dw, out.data(), dw,
          out.data() + dw * dh, m.data(), 0);
    }
    benchmark::ClobberMemory();
  }
  yew::common::setCpuFlagsForTesting(old);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}

void BM_OpenCvWarp(benchmark::State &state, bool nv12, bool persp, int dw, int dh) {
  Source &s = source();
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  std::vector<float> m = matrixFor(dw, persp), c = m;
  c[2] *= 0.5f, c[5] *= 0.5f, c[6] *= 2, c[7] *= 2;
  const cv::Mat M(persp ? 3 : 2, 3, CV_32F, m.data()), C(persp ? 3 : 2, 3, CV_32F, c.data());
  cv::Mat bgr(kH, kW, CV_8UC3, s.bgr.data()), y(kH, kW, CV_8UC1, s.nv12.data());
  cv::Mat uv(kH / 2, kW / 2, CV_8UC2, s.nv12.data() + kW * kH);
  cv::Mat obgr(dh, dw, CV_8UC3, out.data()), oy(dh, dw, CV_8UC1, out.data());
  cv::Mat ouv(dh / 2, dw / 2, CV_8UC2, out.data() + dw * dh);
  const int flags = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
  auto warp = [&](const cv::Mat &in, cv::Mat &o, const cv::Mat &mat, double border) {
    if (persp) {
      cv::warpPerspective(in, o, mat, o.size(), flags, cv::BORDER_CONSTANT, cv::Scalar::all(border));
    } else {
      cv::warpAffine(in, o, mat, o.size(), flags, cv::BORDER_CONSTANT, cv::Scalar::all(border));
    }
  };
  for (auto _ : state) {
    if (!nv12) {
      warp(bgr, obgr, M, 0);
    } else {
      warp(y, oy, M, 0);
      warp(uv, ouv, C, 128);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}

#define WARP_PAIR(tag, nv12, persp, w, h)                                      \
  BENCHMARK_CAPTURE(BM_Warp, wide_##tag##_##w##x##h, true, nv12, persp, w, h); \
  BENCHMARK_CAPTURE(BM_Warp, scalar_##tag##_##w##x##h, false, nv12, persp, w, h); \
  BENCHMARK_CAPTURE(BM_OpenCvWarp, tag##_##w##x##h, nv12, persp, w, h);
WARP_PAIR(bgr_affine, false, false, 1920, 1080)
WARP_PAIR(bgr_affine, false, false, 640, 360)
WARP_PAIR(bgr_perspective, false, true, 1920, 1080)
WARP_PAIR(bgr_perspective, false, true, 640, 360)
WARP_PAIR(nv12_affine, true, false, 1920, 1080)
WARP_PAIR(nv12_affine, true, false, 640, 360)
WARP_PAIR(nv12_perspective, true, true, 1920, 1080)
WARP_PAIR(nv12_perspective, true, true, 640, 360)
#undef WARP_PAIR

}  // namespace
