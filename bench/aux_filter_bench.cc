// Border extension and the filters on 1920x1080 GRAY and BGR24 images, kernel sides 3, 7 and
// 15, each beside the OpenCV call that computes the same thing (one OpenCV thread).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "yew/cv/x86/filter.h"

namespace {

namespace k = yew::cv::x86;
// Runs each filter as a pair of functions, the kernel and its OpenCV counterpart, registered with
// the same channel count and kernel side. Every function draws its own random picture before the
// loop, times the call alone, and reports throughput in source bytes. The OpenCV functions call
// oneThread() first so that the comparison is between single threads. Borders and parameters are
// chosen to match within a pair, so a change to one side has to be made on the other too.
constexpr int kW = 1920, kH = 1080;

// Fills the picture with values from 0 to 255, the upper bound being exclusive. The generator's
// state moves on with each call, so the two halves of a pair see different pixels of the same
// distribution.
cv::Mat image(int cn) {
  cv::Mat m(kH, kW, CV_8UC(cn));
  cv::randu(m, 0, 256);
  return m;
}

bool oneThread() {
  // The comma expression sets the thread count and yields true. As the initialiser of a static it
  // runs once, however often the function is called.
  static const bool done = (cv::setNumThreads(1), true);
  return done;
}

void setBytes(benchmark::State &state, const cv::Mat &m) {
  // One BGR24 pass counts 1920 * 1080 * 3 = 6220800 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.total() * m.elemSize()));
}

using BoxU8 = decltype(&k::boxFilterU8C1);
using GaussU8 = decltype(&k::gaussianBlurU8C1);
using MedianU8 = decltype(&k::medianFilterU8C1);
using PadU8 = decltype(&k::padU8C1);

void BM_Box(benchmark::State &state, int cn) {
  const int ks = int(state.range(0));
  cv::Mat src = image(cn), dst(src.size(), src.type());
  // Any channel count other than 1 selects the three-channel kernel. One pointer type fits both
  // because their signatures are the same.
  const BoxU8 f = cn == 1 ? k::boxFilterU8C1 : k::boxFilterU8C3;
  for (auto _ : state) {
    f(kH, kW, int(src.step), src.data, ks, ks, true, int(dst.step), dst.data, k::kBorderReflect101);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}
void BM_CvBox(benchmark::State &state, int cn) {
  oneThread();
  const int ks = int(state.range(0));
  // The destination starts empty. OpenCV allocates it in the first pass and reuses it afterwards,
  // while the kernels write through a raw pointer and need theirs allocated up front.
  cv::Mat src = image(cn), dst;
  for (auto _ : state) {
    // Depth -1 keeps the source's depth and anchor (-1, -1) is the kernel's centre.
    cv::boxFilter(src, dst, -1, cv::Size(ks, ks), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}

void BM_Gaussian(benchmark::State &state, int cn) {
  const int ks = int(state.range(0));
  cv::Mat src = image(cn), dst(src.size(), src.type());
  const GaussU8 f = cn == 1 ? k::gaussianBlurU8C1 : k::gaussianBlurU8C3;
  for (auto _ : state) {
    f(kH, kW, int(src.step), src.data, ks, 0, int(dst.step), dst.data, k::kBorderReflect101);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}
void BM_CvGaussian(benchmark::State &state, int cn) {
  oneThread();
  const int ks = int(state.range(0));
  cv::Mat src = image(cn), dst;
  for (auto _ : state) {
    // The zero sigmas make OpenCV derive them from the side, matching the 0 passed to the kernel.
    cv::GaussianBlur(src, dst, cv::Size(ks, ks), 0, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}

void BM_Median(benchmark::State &state, int cn) {
  const int ks = int(state.range(0));
  cv::Mat src = image(cn), dst(src.size(), src.type());
  const MedianU8 f = cn == 1 ? k::medianFilterU8C1 : k::medianFilterU8C3;
  for (auto _ : state) {
    // The side comes after the destination here, unlike in the box and Gaussian kernels. The
    // border replicates edge pixels because cv::medianBlur does so and offers no choice.
    f(kH, kW, int(src.step), src.data, int(dst.step), dst.data, ks, k::kBorderReplicate);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}
void BM_CvMedian(benchmark::State &state, int cn) {
  oneThread();
  const int ks = int(state.range(0));
  cv::Mat src = image(cn), dst;
  for (auto _ : state) {
    cv::medianBlur(src, dst, ks);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}

// Gray only; the Gaussian method at 3 and 7, the box method at every side.
void BM_AdaptiveThreshold(benchmark::State &state, int method) {
  const int ks = int(state.range(0));
  cv::Mat src = image(1), dst(src.size(), src.type());
  for (auto _ : state) {
    // Maximum 255, the side and the offset 2 are the same as in the OpenCV call, and the 0 after
    // method corresponds to cv::THRESH_BINARY.
    k::adaptiveThreshold(kH, kW, int(src.step), src.data, int(dst.step), dst.data, 255, method, 0,
                         ks, 2, k::kBorderReplicate);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}
void BM_CvAdaptiveThreshold(benchmark::State &state, int method) {
  oneThread();
  const int ks = int(state.range(0));
  cv::Mat src = image(1), dst;
  for (auto _ : state) {
    // Method 0 is the mean and anything else the Gaussian weighting, following the numbers given
    // at registration.
    cv::adaptiveThreshold(src, dst, 255, method ? cv::ADAPTIVE_THRESH_GAUSSIAN_C : cv::ADAPTIVE_THRESH_MEAN_C,
                          cv::THRESH_BINARY, ks, 2);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}

// Margins of side / 2 on every edge, as a filter of that side would need.
void BM_Pad(benchmark::State &state, int cn) {
  // Sides 3, 7 and 15 give margins of 1, 3 and 7. For 15 the destination is 1934 x 1094.
  const int r = int(state.range(0)) / 2;
  cv::Mat src = image(cn), dst(kH + 2 * r, kW + 2 * r, src.type());
  const PadU8 f = cn == 1 ? k::padU8C1 : k::padU8C3;
  for (auto _ : state) {
    f(kH, kW, int(src.step), src.data, dst.rows, dst.cols, int(dst.step), dst.data,
      k::kBorderReflect101, 0);
    benchmark::DoNotOptimize(dst.data);
  }
  // Counts the source's bytes without the margins, so the figures of different sides share one
  // base.
  setBytes(state, src);
}
void BM_CvPad(benchmark::State &state, int cn) {
  oneThread();
  const int r = int(state.range(0)) / 2;
  cv::Mat src = image(cn), dst;
  for (auto _ : state) {
    cv::copyMakeBorder(src, dst, r, r, r, r, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, src);
}

// Appended to a registration, this runs it once per side. The side arrives in the function as
// state.range(0).
#define SIDES ->Arg(3)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)
// The label only names the benchmark. The number after it is the channel count that picks the
// kernel, so the two have to agree.
BENCHMARK_CAPTURE(BM_Box, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_CvBox, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_Box, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_CvBox, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_Gaussian, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_CvGaussian, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_Gaussian, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_CvGaussian, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_Median, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_CvMedian, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_Median, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_CvMedian, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_AdaptiveThreshold, mean, 0) SIDES;
BENCHMARK_CAPTURE(BM_CvAdaptiveThreshold, mean, 0) SIDES;
// Written out without side 15 for both halves, so that each run still has its counterpart.
BENCHMARK_CAPTURE(BM_AdaptiveThreshold, gaussian, 1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvAdaptiveThreshold, gaussian, 1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pad, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_CvPad, gray, 1) SIDES;
BENCHMARK_CAPTURE(BM_Pad, bgr24, 3) SIDES;
BENCHMARK_CAPTURE(BM_CvPad, bgr24, 3) SIDES;

}  // namespace
