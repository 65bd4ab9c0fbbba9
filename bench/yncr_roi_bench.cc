// The compiled-graph runtime's ROI align pooling (7 x 7 bins, 2 x 2 samples, maximum) of 300
// ROIs over 1 x 256 x 38 x 50 features, beside the operator library's ROI max pooling of the
// same bins (it has no align: it reads every cell of each bin instead of four bilinear samples,
// so it does other work; no faster align is installed to set beside it); and the runtime's
// detection output over 8732 priors x 21 classes beside the library's operator on the same
// data (the rows are one implementation, so this times the callers' overhead). One thread.
// Read ratios of interleaved repetitions:
//   bench_yncr_roi_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew_x86.h"
#include "yew_x86_detect.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;

constexpr int32_t kC = 256, kH = 38, kW = 50, kR = 300, kBins = 7;
constexpr float kScale = 1.0f / 16.0f;
constexpr int kF32 = 101;

struct Regions {
  std::vector<float> features, rois;
  Regions() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> v(-4.0f, 4.0f), x(0.0f, 760.0f), y(0.0f, 560.0f),
        s(16.0f, 320.0f);
    features.resize(size_t(kC) * kH * kW);
    for (float &f : features) f = v(rng);
    for (int r = 0; r < kR; ++r) {
      const float x1 = x(rng), y1 = y(rng);
      rois.insert(rois.end(), {0.0f, x1, y1, x1 + s(rng), y1 + s(rng)});
    }
  }
};

const Regions &regions() {
  static const Regions r;
  return r;
}

void BM_RoiAlignPooling(benchmark::State &state) {
  const Regions &g = regions();
  const int32_t n = 1, c = kC, h = kH, w = kW, R = kR, L = 5, samples = 2, bins = kBins;
  const float scale = kScale;
  std::vector<float> out(size_t(kR) * kC * kBins * kBins), table(64);
  for (auto _ : state) {
    x86::roialignpooling_fp32_nchw(g.features.data(), &n, &c, &h, &w, g.rois.data(), &R, &L,
                                   &samples, &bins, &bins, &scale, table.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("runtime roialignpooling 7x7, 2x2 samples");
  state.SetItemsProcessed(int64_t(state.iterations()) * kR);
}

void BM_LibraryRoiPooling(benchmark::State &state) {
  const Regions &g = regions();
  yew_x86_roi_pooling_param p{uint64_t(kBins), uint64_t(kBins), kScale};
  yew_x86_tensor_desc fd, rd, od;
  yew_x86_tensor_desc_set_4d(kF32, kW, kH, kC, 1, &fd);
  yew_x86_tensor_desc_set_2d(kF32, 5, kR, &rd);
  yew_x86_tensor_desc_set_4d(kF32, kBins, kBins, kC, kR, &od);
  std::vector<float> out(size_t(kR) * kC * kBins * kBins), scratch(g.features.size() + out.size());
  std::vector<int32_t> index(out.size());
  const float alpha = 1.0f, beta = 0.0f;
  for (auto _ : state) {
    yew_x86_roi_pooling_forward(nullptr, &p, &alpha, &fd, g.features.data(), &rd, g.rois.data(),
                                &beta, &od, out.data(), scratch.data(), index.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("yardstick: library roi max pooling, same bins (every cell, no align)");
  state.SetItemsProcessed(int64_t(state.iterations()) * kR);
}

constexpr int32_t kPriors = 8732, kClasses = 21;

struct Head {
  std::vector<float> loc, conf, priors;
  Head() {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), o(-1.0f, 1.0f);
    for (int p = 0; p < kPriors; ++p) {
      const float cx = u(rng), cy = u(rng), w = 0.05f + 0.3f * u(rng), h = 0.05f + 0.3f * u(rng);
      priors.insert(priors.end(), {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
    }
    for (int p = 0; p < kPriors; ++p) priors.insert(priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
    for (int i = 0; i < kPriors * 4; ++i) loc.push_back(o(rng));
    // Mostly background, a few confident priors per class, as a detector's softmax gives.
    for (int i = 0; i < kPriors * kClasses; ++i) {
      const float r = u(rng);
      conf.push_back(r > 0.995f ? 0.5f + 0.5f * u(rng) : 0.01f * u(rng));
    }
  }
};

const Head &head() {
  static const Head h;
  return h;
}

void BM_DetectionOutput(benchmark::State &state) {
  const Head &d = head();
  std::vector<float> out(64 * 7);
  int32_t count = 0;
  for (auto _ : state) {
    x86::detection_output_fp32(kClasses, 0, 0.45f, 400, 200, 0.01f, 1, kPriors, 1, d.loc.data(),
                               d.conf.data(), d.priors.data(), 64, out.data(), &count);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("runtime detection_output");
}

void BM_LibraryDetectionOutput(benchmark::State &state) {
  const Head &d = head();
  yew_x86_detection_output_param p{};
  yew_x86_detection_output_param_set(&p, kClasses, 0, 0.45f, 400, 200, 0.01f);
  yew_x86_tensor_desc loc, conf, pri, out;
  yew_x86_tensor_desc_set_4d(kF32, kPriors * 4, 1, 1, 1, &loc);
  yew_x86_tensor_desc_set_4d(kF32, kPriors * kClasses, 1, 1, 1, &conf);
  yew_x86_tensor_desc_set_2d(kF32, kPriors * 4, 2, &pri);
  std::vector<float> rows(64 * 7);
  const int ctx = 0;
  for (auto _ : state) {
    yew_x86_tensor_desc_set_4d(kF32, 7, 64, 1, 1, &out);
    yew_x86_detection_output_forward(&ctx, &p, &loc, d.loc.data(), &conf, d.conf.data(), &pri,
                                     d.priors.data(), &out, rows.data());
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel("yardstick: library detection output, same rows code");
}

BENCHMARK(BM_RoiAlignPooling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryRoiPooling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectionOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDetectionOutput)->Unit(benchmark::kMillisecond);

}  // namespace
