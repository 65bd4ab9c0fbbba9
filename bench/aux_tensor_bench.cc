// 1920x1080 NV12 frames into a float32 N x 3 x 224 x 224 RGB tensor through the resize mode of
// pelora_frame_transform_to_tensor (batch 1 and 8), beside OpenCV doing the same work on one
// thread: cvtColor + resize + convertTo into the planes, and cvtColor + dnn::blobFromImages.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "aux_bench_pictures.h"
#include "pelora/pelora_aux.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_log.h"

namespace {

using aux_bench::kH;
using aux_bench::kW;
using aux_bench::source;

// Times the single-call frame transform against two OpenCV pipelines that start from the same NV12
// picture and end in a float RGB batch. Each run repeats that one picture N times and counts
// pictures as items, so the rates for batch 1 and batch 8 can be compared per picture.
constexpr int kSide = 224;
const float kMean[3] = {123.675f, 116.28f, 103.53f}, kStd[3] = {58.395f, 57.12f, 57.375f};

// Held as a function-local static, so the set-up runs once, before the first frame is made,
// however often the benchmark function is entered.
struct Kit {
  Kit() {
    pelora_log_set_level(PELORA_LOG_ERR);
    pelora_env_init("aux_tensor_bench");
  }
};

void BM_TransformToTensor(benchmark::State &state) {
  static Kit kit;
  const int n = static_cast<int>(state.range(0));
  auto &s = source();
  pelora_frame_t *frame = pelora_frame_make(PELORA_MEM_HOST, PELORA_PIXFMT_NV12, s.nv12.data(), kW,
                                            kH, nullptr, 0, nullptr, nullptr);
  const uint64_t dims[4] = {static_cast<uint64_t>(n), 3, kSide, kSide};
  pelora_tensor_shape_t shape;
  pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
  pelora_tensor_t *t = pelora_tensor_alloc("input", &shape, PELORA_MEM_HOST);
  // Every slot holds the same pointer, which is why a single pelora_frame_free at the end is
  // enough.
  std::vector<pelora_frame_t *> frames(n, frame);
  std::vector<int32_t> rois;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < n; ++i) {
    // Four values per frame select the whole picture and two give its target size, so a batch of 8
    // has 32 and 16 entries.
    rois.insert(rois.end(), {0, 0, kW, kH});
    sizes.insert(sizes.end(), {kSide, kSide});
  }
  pelora_buffer_t *workspace = nullptr;
  // The struct keeps bare pointers into the vectors above, so they must not grow or go away while
  // the loop runs.
  pelora_transform_param_t r{};
  r.tensor = t;
  r.color = PELORA_TENSOR_COLOR_RGB;
  r.flags = PELORA_TRANSFORM_RESIZE;
  r.count = n;
  r.frames = frames.data();
  r.rois = rois.data();
  r.sizes = sizes.data();
  for (int k = 0; k < 3; ++k) {
    r.mean[k] = kMean[k];
    r.std[k] = kStd[k];
  }
  // The pointer lives outside the loop, so whatever the transform leaves in it is still there for
  // the next iteration; it is released once, after timing.
  r.workspace = &workspace;
  for (auto _ : state) {
    if (pelora_frame_transform_to_tensor(&r) != 0) state.SkipWithError("transform failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  pelora_buffer_free(&workspace);
  pelora_tensor_free(&t);
  pelora_frame_free(&frame);
}

// Per frame: NV12 to RGB, resize, then (v - mean) / std into each plane of the sample.
void BM_OpenCvConvertTo(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  auto &s = source();
  // cvtColor takes NV12 as one single-channel image of 1620 rows: 1080 of luma followed by 540 of
  // interleaved chroma.
  cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1, s.nv12.data());
  std::vector<float> tensor(static_cast<size_t>(n) * 3 * kSide * kSide);
  cv::Mat rgb, small, planes[3];
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
      cv::resize(rgb, small, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
      cv::split(small, planes);
      for (int k = 0; k < 3; ++k) {
        // Wraps one plane of the batch, so convertTo writes straight into the tensor. Sample 1,
        // channel 2 starts at (1 * 3 + 2) * 224 * 224 = 250,880 floats.
        cv::Mat out(kSide, kSide, CV_32FC1, tensor.data() + (i * 3 + k) * kSide * kSide);
        // convertTo computes v * alpha + beta, so the normalisation is split into v / std - mean /
        // std; in channel 0, 255 becomes about 2.249.
        planes[k].convertTo(out, CV_32F, 1.0 / kStd[k], -kMean[k] / kStd[k]);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The divisor 57.6 stands close to the average of the three kStd values, about 57.63, so the
// results differ slightly from those of BM_OpenCvConvertTo.
void BM_OpenCvBlobFromImages(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  auto &s = source();
  cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1, s.nv12.data());
  std::vector<cv::Mat> rgb(n);
  cv::Mat blob;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) cv::cvtColor(nv12, rgb[i], cv::COLOR_YUV2RGB_NV12);
    // blobFromImages scales after subtracting the mean: one scale for all channels.
    blob = cv::dnn::blobFromImages(rgb, 1.0 / 57.6, cv::Size(kSide, kSide),
                                   cv::Scalar(kMean[0], kMean[1], kMean[2]), false, false, CV_32F);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

BENCHMARK(BM_TransformToTensor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvConvertTo)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBlobFromImages)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
