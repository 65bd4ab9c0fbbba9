// Colour conversions of a 1920x1080 picture through the kernels the frame conversion calls,
// each beside cv::cvtColor (one thread) on the same buffers.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "yew/cv/x86/colour.h"

namespace {

namespace k = yew::cv::x86;
// Times four conversions, NV12 to BGR and RGB and BGR to I420 and gray, each as a kernel call
// followed by its OpenCV counterpart. Both sides read and write the same static Buffers, which are
// built on first use before the timed loop starts. The results are overwritten and not compared,
// so this measures speed and not correctness.
constexpr int kW = 1920, kH = 1080;

struct Buffers {
  std::vector<uint8_t> yuv, bgr, out;
  // The output has 4 bytes per pixel, more than the 3 that the widest result here needs, so one
  // buffer serves each conversion.
  Buffers() : yuv(kW * kH * 3 / 2), bgr(kW * kH * 3), out(kW * kH * 4) {
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 13 + 5);
    // This OpenCV setting is process-wide, so the constructor must run before any timed
    // cv::cvtColor. Each benchmark ensures that by calling buffers() first.
    cv::setNumThreads(1);
  }
};

Buffers &buffers() {
  static Buffers b;
  return b;
}

void pixels(benchmark::State &state) {
  // Counts 1920 * 1080 = 2073600 pixels per pass. The product leaves the 32-bit range after 1035
  // passes, hence the 64-bit cast.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}

void BM_Nv12ToBgr(benchmark::State &state) {
  Buffers &b = buffers();
  for (auto _ : state) {
    // The interleaved chroma starts right after the kW * kH luma bytes and has the same stride, as
    // 960 pairs take 1920 bytes.
    k::nv12ToBgrU8(kH, kW, kW, b.yuv.data(), kW, b.yuv.data() + kW * kH, kW * 3, b.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvNv12ToBgr(benchmark::State &state) {
  Buffers &b = buffers();
  // OpenCV takes NV12 as one single-channel image of 1080 * 3 / 2 = 1620 rows. The output header
  // already has the right size and type, so cvtColor writes into the shared buffer and allocates
  // nothing.
  cv::Mat in(kH * 3 / 2, kW, CV_8UC1, b.yuv.data()), out(kH, kW, CV_8UC3, b.out.data());
  for (auto _ : state) cv::cvtColor(in, out, cv::COLOR_YUV2BGR_NV12);
  pixels(state);
}
void BM_Nv12ToRgb(benchmark::State &state) {
  Buffers &b = buffers();
  for (auto _ : state) {
    k::nv12ToRgbU8(kH, kW, kW, b.yuv.data(), kW, b.yuv.data() + kW * kH, kW * 3, b.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvNv12ToRgb(benchmark::State &state) {
  Buffers &b = buffers();
  cv::Mat in(kH * 3 / 2, kW, CV_8UC1, b.yuv.data()), out(kH, kW, CV_8UC3, b.out.data());
  for (auto _ : state) cv::cvtColor(in, out, cv::COLOR_YUV2RGB_NV12);
  pixels(state);
}
void BM_BgrToI420(benchmark::State &state) {
  Buffers &b = buffers();
  for (auto _ : state) {
    k::bgrToYu12U8(kH, kW, kW * 3, b.bgr.data(), kW, b.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvBgrToI420(benchmark::State &state) {
  Buffers &b = buffers();
  // The three I420 planes lie one after another in 1620 rows of luma width.
  cv::Mat in(kH, kW, CV_8UC3, b.bgr.data()), out(kH * 3 / 2, kW, CV_8UC1, b.out.data());
  for (auto _ : state) cv::cvtColor(in, out, cv::COLOR_BGR2YUV_I420);
  pixels(state);
}
void BM_BgrToGray(benchmark::State &state) {
  Buffers &b = buffers();
  for (auto _ : state) {
    k::bgrToGrayU8(kH, kW, kW * 3, b.bgr.data(), kW, b.out.data());
    benchmark::ClobberMemory();
  }
  pixels(state);
}
void BM_OpenCvBgrToGray(benchmark::State &state) {
  Buffers &b = buffers();
  cv::Mat in(kH, kW, CV_8UC3, b.bgr.data()), out(kH, kW, CV_8UC1, b.out.data());
  for (auto _ : state) cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
  pixels(state);
}

BENCHMARK(BM_Nv12ToBgr);
BENCHMARK(BM_OpenCvNv12ToBgr);
BENCHMARK(BM_Nv12ToRgb);
BENCHMARK(BM_OpenCvNv12ToRgb);
BENCHMARK(BM_BgrToI420);
BENCHMARK(BM_OpenCvBgrToI420);
BENCHMARK(BM_BgrToGray);
BENCHMARK(BM_OpenCvBgrToGray);

}  // namespace
