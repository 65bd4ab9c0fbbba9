// Intensity adjustments, weighted add, mean/stddev and equalisation of a 1920x1080 picture
// through the kernels the frame operations call, each beside the nearest OpenCV call (one
// thread) on the same pixels. The in-place kernels get a fresh copy of the picture before each
// pass, outside the timing. Arguments: the CPU flag word forced for the kernels (0x140 the
// 256-bit level, 0 portable).
#include <benchmark/benchmark.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "aux_bench_pictures.h"
#include "yew/cv/x86/histogram.h"
#include "yew/cv/x86/intensity.h"
#include "yew/cv/x86/meanstddev.h"
#include "yew_common/cpu_info.h"

namespace {

namespace k = yew::cv::x86;
using aux_bench::kH;
using aux_bench::kW;

// Times the intensity, blending, statistics and equalisation kernels, with OpenCV calls beside
// them. Pictures holds what the benchmarks share: a working copy for kernels that overwrite their
// input, a second picture, a gray version and an output area. In-place kernels go through
// inPlace(), which restores the picture before each pass. Flags forces a CPU level while its
// benchmark runs and puts the old one back afterwards. Where OpenCV has no equal operation, a
// label in the report says how the work differs.
struct Pictures {
  std::vector<uint8_t> work, second, gray, out;
  Pictures() : work(kW * kH * 3), second(kW * kH * 3), gray(kW * kH), out(kW * kH * 3) {
    // The first call to source() also limits OpenCV to one thread, so building Pictures is enough
    // to set that up.
    const std::vector<uint8_t> &bgr = aux_bench::source().bgr;
    // Another multiplier and offset than the first picture's, so the two inputs of the weighted
    // add differ.
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i * 29 + 11);
    // This header already has the size and type of the result, so cvtColor writes straight into
    // the gray vector.
    cv::Mat g(kH, kW, CV_8UC1, gray.data());
    // The cast is needed because a matrix header takes a non-const pointer. The picture is just
    // read here.
    cv::cvtColor(cv::Mat(kH, kW, CV_8UC3, const_cast<uint8_t *>(bgr.data())), g,
                 cv::COLOR_BGR2GRAY);
  }
  cv::Mat bgr() { return cv::Mat(kH, kW, CV_8UC3, aux_bench::source().bgr.data()); }
  cv::Mat bgr2() { return cv::Mat(kH, kW, CV_8UC3, second.data()); }
  cv::Mat grayMat() { return cv::Mat(kH, kW, CV_8UC1, gray.data()); }
  // The output area has 3 bytes per pixel, so a header of type CV_8UC1 or CV_8UC3 fits.
  cv::Mat outMat(int type) { return cv::Mat(kH, kW, type, out.data()); }
};

Pictures &pictures() {
  static Pictures p;
  return p;
}

// Scoped override of the CPU flag word. It reads state.range(0), so a benchmark that creates one
// must be registered with an Arg.
class Flags {
 public:
  explicit Flags(const benchmark::State &state)
      : old_(yew::common::setCpuFlagsForTesting(static_cast<uint32_t>(state.range(0)))) {}
  // Restores the previous word, without which later benchmarks would run at the level forced here.
  ~Flags() { yew::common::setCpuFlagsForTesting(old_); }

 private:
  uint32_t old_;
};

void pixels(benchmark::State &state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}

// Runs kernel(stride, pixels) on a fresh copy of the BGR picture each pass.
template <typename Kernel>
void inPlace(benchmark::State &state, Kernel kernel) {
  Pictures &p = pictures();
  // Must stay a named local, so that the forced level lasts until the loop has ended.
  Flags flags(state);
  for (auto _ : state) {
    // Without the fresh copy each pass would work on the previous pass's output and the pixels
    // would drift. The 6220800 bytes copied are kept out of the measured time.
    state.PauseTiming();
    memcpy(p.work.data(), aux_bench::source().bgr.data(), p.work.size());
    state.ResumeTiming();
    kernel(kW * 3, p.work.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}

void BM_Brightness(benchmark::State &state) {
  inPlace(state, [](int32_t s, uint8_t *d) { k::adjustBrightnessU8C3(kH, kW, s, d, 0.7f); });
}
void BM_OpenCvConvertScaleAbs(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat in = p.bgr(), out = p.outMat(CV_8UC3);
  // Scales each byte on its own, for example 200 to 140.
  for (auto _ : state) cv::convertScaleAbs(in, out, 0.7);
  pixels(state);
  state.SetLabel("other work: one scale pass into a second picture, brightness's nearest call");
}
void BM_Contrast(benchmark::State &state) {
  inPlace(state, [](int32_t s, uint8_t *d) { k::adjustContrastU8C3(kH, kW, s, d, 1.3f); });
}
// The contrast kernel's first pass alone: the 256-bit mean luma on the untouched picture.
void BM_ContrastLumaMean(benchmark::State &state) {
  // The 256-bit table is called directly, past any choice by CPU flags, so its flag has to be
  // checked first. On a machine without that level the call could hit an illegal instruction.
  if (!(yew::common::getCpuInfo()->flags & k::kIntensity_fma.flag)) {
    state.SkipWithError("no 256-bit level here");
    return;
  }
  const uint8_t *src = aux_bench::source().bgr.data();
  // The mean is not used otherwise, so it is handed to DoNotOptimize to keep the call from being
  // dropped.
  for (auto _ : state) benchmark::DoNotOptimize(k::kIntensity_fma.luma_mean(kH, kW, kW * 3, src));
  pixels(state);
}
void BM_OpenCvConvertScaleAbsOffset(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat in = p.bgr(), out = p.outMat(CV_8UC3);
  // 100 becomes 130 - 38 = 92. A negative result is made positive, so 10 gives 25.
  for (auto _ : state) cv::convertScaleAbs(in, out, 1.3, -38.0);
  pixels(state);
  state.SetLabel("less work: scale and a given offset, no mean luma pass (contrast's nearest)");
}
void BM_Saturation(benchmark::State &state) {
  inPlace(state, [](int32_t s, uint8_t *d) { k::adjustSaturationU8C3(kH, kW, s, d, 0.6f); });
}
void BM_Hue(benchmark::State &state) {
  inPlace(state, [](int32_t s, uint8_t *d) { k::adjustHueU8C3(kH, kW, s, d, 0.2f); });
}
void BM_OpenCvBgrToHsvAndBack(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat in = p.bgr(), hsv(kH, kW, CV_8UC3), out = p.outMat(CV_8UC3);
  for (auto _ : state) {
    // The intermediate picture is allocated before the loop, so the timing covers just the two
    // conversions.
    cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
  }
  pixels(state);
  state.SetLabel("other work: HSV there and back, no hue or saturation change (their nearest)");
}
void BM_Gamma(benchmark::State &state) {
  inPlace(state, [](int32_t s, uint8_t *d) { k::adjustGammaU8C3(kH, kW, s, d, 0.45f, 1.0f); });
}
void BM_OpenCvLut(benchmark::State &state) {
  Pictures &p = pictures();
  std::vector<uint8_t> table(256);
  // An inverting table. What it holds does not change the amount of work, and the single row of
  // 256 entries applies to all three channels.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  cv::Mat in = p.bgr(), out = p.outMat(CV_8UC3), lut(1, 256, CV_8UC1, table.data());
  for (auto _ : state) cv::LUT(in, lut, out);
  pixels(state);
  state.SetLabel("less work: a ready table applied; gamma also builds its table");
}
void BM_AddWeighted(benchmark::State &state) {
  Pictures &p = pictures();
  Flags flags(state);
  for (auto _ : state) {
    // Computes 0.6 * a + 0.4 * b + 2, so 100 and 50 give 82. The inputs stay untouched, so no
    // fresh copy is needed between passes.
    k::addWeightedU8C3(kH, kW, kW * 3, aux_bench::source().bgr.data(), 0.6f, kW * 3,
                       p.second.data(), 0.4f, 2.0f, kW * 3, p.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvAddWeighted(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat a = p.bgr(), b = p.bgr2(), out = p.outMat(CV_8UC3);
  for (auto _ : state) cv::addWeighted(a, 0.6, b, 0.4, 2.0, out);
  pixels(state);
}
// Creates no Flags, so it runs at whatever level is in force and is registered without an Arg.
void BM_MeanStdDev(benchmark::State &state) {
  float mean[3], sd[3];
  for (auto _ : state) {
    k::meanStdDevU8C3(kH, kW, kW * 3, aux_bench::source().bgr.data(), mean, sd, 0, nullptr, 1);
    benchmark::DoNotOptimize(mean[0]);
  }
  pixels(state);
}
void BM_OpenCvMeanStdDev(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat in = p.bgr();
  cv::Scalar mean, sd;
  for (auto _ : state) {
    cv::meanStdDev(in, mean, sd);
    benchmark::DoNotOptimize(mean[0]);
  }
  pixels(state);
}
void BM_EqualizeHist(benchmark::State &state) {
  Pictures &p = pictures();
  for (auto _ : state) {
    // Reads the gray picture and writes elsewhere, so every pass equalises the same input.
    k::equalizeHistU8C1(kH, kW, kW, p.gray.data(), kW, p.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvEqualizeHist(benchmark::State &state) {
  Pictures &p = pictures();
  cv::Mat in = p.grayMat(), out = p.outMat(CV_8UC1);
  for (auto _ : state) cv::equalizeHist(in, out);
  pixels(state);
}

}  // namespace

// The Arg values end up in Flags. The OpenCV counterparts take none, since the flag word is set
// for the kernels alone.
BENCHMARK(BM_Brightness)->Arg(0x140)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvConvertScaleAbs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Contrast)->Arg(0x140)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContrastLumaMean)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvConvertScaleAbsOffset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Saturation)->Arg(0x140)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hue)->Arg(0x140)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvBgrToHsvAndBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gamma)->Arg(0x140)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddWeighted)->Arg(0x140)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvAddWeighted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeanStdDev)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvMeanStdDev)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualizeHist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvEqualizeHist)->Unit(benchmark::kMicrosecond);
