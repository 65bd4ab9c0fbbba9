// Rotate by 90, 180 and 270 degrees and flip of 1920x1080 GRAY, BGR24 and NV12 host frames
// through pelora_aux, beside cv::rotate and cv::flip (one thread) on the same planes. NV12 flips
// run the kernels per plane, as the front end flips packed formats only.
#include <benchmark/benchmark.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <vector>

#include "pelora.h"
#include "pelora/pelora_aux.h"
#include "yew/cv/x86/geometry.h"

namespace {

// Each benchmark builds its own set of frames, runs one rotation or flip on them, and frees them
// when it returns. The OpenCV side works on matrix headers over the same kind of frame memory, so
// both sides see the same layout and strides. The library must be initialised before the first
// allocation, which the Frames constructor takes care of. Failures are reported through
// SkipWithError instead of being timed.
constexpr int32_t kW = 1920, kH = 1080;

bool environment() {
  // Initialises the library once per process and remembers the outcome, so later callers get the
  // first result without a second attempt.
  static const bool up = pelora_env_init("aux_geometry_bench") == 0;
  return up;
}

struct Frames {
  // Two destinations are kept: rot has width and height swapped for the quarter turns, same has
  // the source's shape for 180 degrees and the flips.
  pelora_frame_t *src = nullptr, *rot = nullptr, *same = nullptr;
  explicit Frames(uint32_t fmt) {
    // Returning early leaves the three pointers null, and ok() then reports the failure to the
    // benchmark.
    if (!environment()) return;
    src = pelora_frame_alloc(PELORA_MEM_HOST, fmt, kW, kH, nullptr, 0);
    rot = pelora_frame_alloc(PELORA_MEM_HOST, fmt, kH, kW, nullptr, 0);
    same = pelora_frame_alloc(PELORA_MEM_HOST, fmt, kW, kH, nullptr, 0);
    if (src) {
      auto *p = static_cast<uint8_t *>(pelora_buffer_raw_pointer(src->buffer));
      // Writes through the buffer instead of plane by plane, so one loop fills the luma and chroma
      // of NV12 alike.
      for (int64_t i = 0; i < pelora_frame_size(src); ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    }
  }
  // Also runs when a benchmark leaves early with an error, possibly with some of the frames
  // missing.
  ~Frames() {
    pelora_frame_free(&src);
    pelora_frame_free(&rot);
    pelora_frame_free(&same);
  }
  bool ok() const { return src && rot && same; }
};

// The planes of a frame as OpenCV headers: NV12 chroma as two-channel pixels.
std::vector<cv::Mat> planes_of(const pelora_frame_t *f) {
  // The headers point into the frame without copying, so the frame must outlive them. Chroma is
  // 960 x 540 pixels of two channels, which keeps each U and V together when pixels move.
  if (f->pixfmt == PELORA_PIXFMT_NV12) {
    return {cv::Mat(f->height, f->width, CV_8UC1, f->plane[0], f->stride[0]),
            cv::Mat(f->height / 2, f->width / 2, CV_8UC2, f->plane[1], f->stride[1])};
  }
  // For the packed formats the bytes per pixel equal the channel count, 1 for gray and 3 for
  // BGR24.
  return {cv::Mat(f->height, f->width, CV_8UC(pelora_frame_pixel_size(f->pixfmt)), f->plane[0],
                  f->stride[0])};
}

void set_bytes(benchmark::State &state, const pelora_frame_t *f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pelora_frame_size(f));
}

void BM_PeloraRotate(benchmark::State &state, uint32_t fmt, int code) {
  Frames f(fmt);
  if (!f.ok()) return state.SkipWithError("allocation");
  // A quarter turn makes 1920 x 1080 into 1080 x 1920. The destination is passed in non-null, so
  // the frame is filled in place and no allocation is timed.
  pelora_frame_t *dst = code == PELORA_ROTATE_180 ? f.same : f.rot;
  for (auto _ : state) {
    if (pelora_frame_rotate(f.src, &dst, code) != 0) return state.SkipWithError("rotate failed");
    benchmark::ClobberMemory();
  }
  set_bytes(state, f.src);
}

void BM_OpenCvRotate(benchmark::State &state, uint32_t fmt, int code) {
  cv::setNumThreads(1);
  Frames f(fmt);
  if (!f.ok()) return state.SkipWithError("allocation");
  auto src = planes_of(f.src), dst = planes_of(code == PELORA_ROTATE_180 ? f.same : f.rot);
  for (auto _ : state) {
    // The code goes to cv::rotate unchanged, so the pair does the same work only while the
    // PELORA_ROTATE values agree with OpenCV's rotate codes.
    for (size_t p = 0; p < src.size(); ++p) cv::rotate(src[p], dst[p], code);
    benchmark::ClobberMemory();
  }
  set_bytes(state, f.src);
}

void BM_PeloraFlip(benchmark::State &state, uint32_t fmt, int code) {
  Frames f(fmt);
  if (!f.ok()) return state.SkipWithError("allocation");
  pelora_frame_t *dst = f.same;
  for (auto _ : state) {
    if (fmt == PELORA_PIXFMT_NV12) {
      namespace k = yew::cv::x86;
      // Luma is flipped as 1920 x 1080 single bytes and chroma as 960 x 540 byte pairs. Flipping
      // chroma as single bytes would swap U and V in a horizontal flip.
      k::flipU8C1(kH, kW, f.src->stride[0], f.src->plane[0], dst->stride[0], dst->plane[0], code);
      k::flipU8C2(kH / 2, kW / 2, f.src->stride[1], f.src->plane[1], dst->stride[1], dst->plane[1],
                  code);
    } else if (pelora_frame_flip(f.src, &dst, code) != 0) {
      return state.SkipWithError("flip failed");
    }
    benchmark::ClobberMemory();
  }
  set_bytes(state, f.src);
}

void BM_OpenCvFlip(benchmark::State &state, uint32_t fmt, int code) {
  cv::setNumThreads(1);
  Frames f(fmt);
  if (!f.ok()) return state.SkipWithError("allocation");
  // The destination headers already have the right size and type, so OpenCV writes into the
  // frame's memory and does not allocate.
  auto src = planes_of(f.src), dst = planes_of(f.same);
  for (auto _ : state) {
    for (size_t p = 0; p < src.size(); ++p) cv::flip(src[p], dst[p], code);
    benchmark::ClobberMemory();
  }
  set_bytes(state, f.src);
}

// Registers six operations for one format, each for both libraries. The flip codes follow OpenCV:
// 0 turns the picture upside down, 1 mirrors left to right, -1 does both.
#define GEOMETRY_BENCH(fmt, label)                                                          \
  BENCHMARK_CAPTURE(BM_PeloraRotate, label##_90, fmt, PELORA_ROTATE_90);                    \
  BENCHMARK_CAPTURE(BM_OpenCvRotate, label##_90, fmt, PELORA_ROTATE_90);                    \
  BENCHMARK_CAPTURE(BM_PeloraRotate, label##_180, fmt, PELORA_ROTATE_180);                  \
  BENCHMARK_CAPTURE(BM_OpenCvRotate, label##_180, fmt, PELORA_ROTATE_180);                  \
  BENCHMARK_CAPTURE(BM_PeloraRotate, label##_270, fmt, PELORA_ROTATE_270);                  \
  BENCHMARK_CAPTURE(BM_OpenCvRotate, label##_270, fmt, PELORA_ROTATE_270);                  \
  BENCHMARK_CAPTURE(BM_PeloraFlip, label##_vertical, fmt, 0);                               \
  BENCHMARK_CAPTURE(BM_OpenCvFlip, label##_vertical, fmt, 0);                               \
  BENCHMARK_CAPTURE(BM_PeloraFlip, label##_horizontal, fmt, 1);                             \
  BENCHMARK_CAPTURE(BM_OpenCvFlip, label##_horizontal, fmt, 1);                             \
  BENCHMARK_CAPTURE(BM_PeloraFlip, label##_both, fmt, -1);                                  \
  BENCHMARK_CAPTURE(BM_OpenCvFlip, label##_both, fmt, -1);

// The second argument is pasted into the benchmark names, so it must be a bare word and not a
// string.
GEOMETRY_BENCH(PELORA_PIXFMT_GRAY, gray)
GEOMETRY_BENCH(PELORA_PIXFMT_BGR24, bgr24)
GEOMETRY_BENCH(PELORA_PIXFMT_NV12, nv12)

}  // namespace
