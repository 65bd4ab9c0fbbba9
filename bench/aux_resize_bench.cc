// Bilinear resize of 1920x1080 BGR24, GRAY and NV12 pictures to 640x360 and 224x224 through the
// kernels the frame resize calls, and the area resize to those sizes (a whole factor and general
// lists) and up to 2560x1440, each beside cv::resize INTER_LINEAR / INTER_AREA (one thread) on
// the same planes (NV12: luma as one channel, chroma as two).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "aux_bench_pictures.h"
#include "yew/cv/x86/resize.h"

namespace {

namespace k = yew::cv::x86;
using aux_bench::kH;
using aux_bench::kW;
using aux_bench::Source;
using aux_bench::source;

// Times the resize kernels and cv::resize on the same source planes, with both sides writing into
// a buffer allocated before the loop. The macros at the end bind a format, a destination size and
// the area flag into each registration and put every kernel row beside its OpenCV row. Both sides
// count destination pixels as items, so their rates compare directly.
enum Format { kBgr, kGray, kNv12 };

void BM_Resize(benchmark::State &state, Format f, int dw, int dh, bool area) {
  Source &s = source();
  // Sized for BGR, the largest case. At 640x360 that is 691,200 bytes, of which GRAY fills 230,400
  // and NV12 345,600 (luma, then half as much chroma).
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  const auto c3 = area ? k::resizeAreaU8C3 : k::resizeLinearU8C3;
  const auto c1 = area ? k::resizeAreaU8C1 : k::resizeLinearU8C1;
  const auto nv12 = area ? k::resizeAreaNV12 : k::resizeLinearNV12;
  for (auto _ : state) {
    if (f == kBgr) {
      c3(kH, kW, kW * 3, s.bgr.data(), dh, dw, dw * 3, out.data());
    } else if (f == kGray) {
      // The luma plane of the NV12 picture doubles as the GRAY source.
      c1(kH, kW, kW, s.nv12.data(), dh, dw, dw, out.data());
    } else {
      // Chroma starts right after the luma, kW * kH = 2,073,600 bytes in, and keeps the luma
      // stride because each row holds kW / 2 two-byte pairs.
      nv12(kH, kW, kW, s.nv12.data(), kW, s.nv12.data() + kW * kH, dh, dw, dw, out.data(), dw,
           out.data() + dw * dh);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}

void BM_OpenCvResize(benchmark::State &state, Format f, int dw, int dh, bool area) {
  const int interp = area ? cv::INTER_AREA : cv::INTER_LINEAR;
  Source &s = source();
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  cv::Mat bgr(kH, kW, CV_8UC3, s.bgr.data()), y(kH, kW, CV_8UC1, s.nv12.data());
  cv::Mat uv(kH / 2, kW / 2, CV_8UC2, s.nv12.data() + kW * kH);
  // These headers wrap out and already have the size and type cv::resize will produce, so it
  // writes in place and allocates nothing for the result.
  cv::Mat obgr(dh, dw, CV_8UC3, out.data()), oy(dh, dw, CV_8UC1, out.data());
  cv::Mat ouv(dh / 2, dw / 2, CV_8UC2, out.data() + dw * dh);
  for (auto _ : state) {
    if (f == kBgr) {
      cv::resize(bgr, obgr, obgr.size(), 0, 0, interp);
    } else if (f == kGray) {
      cv::resize(y, oy, oy.size(), 0, 0, interp);
    } else {
      cv::resize(y, oy, oy.size(), 0, 0, interp);
      cv::resize(uv, ouv, ouv.size(), 0, 0, interp);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dw * dh);
}

#define RESIZE_PAIR(fmt, w, h)                                                 \
  BENCHMARK_CAPTURE(BM_Resize, fmt##_##w##x##h, fmt, w, h, false);             \
  BENCHMARK_CAPTURE(BM_OpenCvResize, fmt##_##w##x##h, fmt, w, h, false);
// The area_ prefix keeps these names apart from the bilinear rows of the same format and size.
#define AREA_PAIR(fmt, w, h)                                                   \
  BENCHMARK_CAPTURE(BM_Resize, area_##fmt##_##w##x##h, fmt, w, h, true);       \
  BENCHMARK_CAPTURE(BM_OpenCvResize, area_##fmt##_##w##x##h, fmt, w, h, true);
// 640x360 shrinks both sides by exactly 3, while 224x224 needs uneven factors of about 8.57 and
// 4.82.
RESIZE_PAIR(kBgr, 640, 360)
RESIZE_PAIR(kBgr, 224, 224)
RESIZE_PAIR(kGray, 640, 360)
RESIZE_PAIR(kGray, 224, 224)
RESIZE_PAIR(kNv12, 640, 360)
RESIZE_PAIR(kNv12, 224, 224)
AREA_PAIR(kBgr, 640, 360)
AREA_PAIR(kBgr, 224, 224)
AREA_PAIR(kBgr, 2560, 1440)
AREA_PAIR(kGray, 640, 360)
AREA_PAIR(kGray, 224, 224)
AREA_PAIR(kNv12, 640, 360)
AREA_PAIR(kNv12, 224, 224)
AREA_PAIR(kNv12, 2560, 1440)
#undef AREA_PAIR
#undef RESIZE_PAIR

}  // namespace
