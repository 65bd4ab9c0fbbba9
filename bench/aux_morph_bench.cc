// Dilation and erosion of 1920x1080 GRAY and BGR24 images (3x3, 7x7, 15x15 rectangles and
// crosses), contours of a thresholded 1080p image and homographies of 4, 100 and 1000 pairs,
// through the yew.cv kernels beside OpenCV on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "yew/cv/x86/contours.h"
#include "yew/cv/x86/homography.h"
#include "yew/cv/x86/morph.h"

namespace {

// Times the yew.cv kernels and the matching OpenCV calls on equal inputs, each pair of benchmarks
// being registered with the same arguments. The test pictures are built on first use by image()
// and binary(), ahead of the timed loops, and then shared by later runs. The point pairs are
// rebuilt for each run from a fixed seed, so both homography solvers see the same points.
constexpr int kW = 1920, kH = 1080;

// Builds the picture for one or three channels on the first call and keeps it until the process
// ends. The thread setting is process-wide, so it also holds for the OpenCV morphology and contour
// calls that follow; BM_HomographyOpenCv does not come through here and sets it itself.
const cv::Mat &image(int cn) {
  static cv::Mat gray, bgr;
  cv::Mat &m = cn == 1 ? gray : bgr;
  if (m.empty()) {
    cv::setNumThreads(1);
    m.create(kH, kW, CV_8UC(cn));
    cv::randu(m, 0, 256);
    // Smoothing merges independent random bytes into blobs several pixels wide, which gives
    // binary() connected regions to trace instead of single-pixel specks.
    cv::GaussianBlur(m, m, cv::Size(9, 9), 3);
  }
  return m;
}

cv::Mat element(int size, bool cross) {
  return cv::getStructuringElement(cross ? cv::MORPH_CROSS : cv::MORPH_RECT, {size, size});
}

// Arguments: channels, kernel side, cross (0/1), erode (0/1).
void BM_Morph(benchmark::State &state) {
  const int cn = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const bool cross = state.range(2) != 0, erode = state.range(3) != 0;
  const cv::Mat &src = image(cn);
  const cv::Mat kernel = element(size, cross);
  cv::Mat dst(src.size(), src.type());
  using K = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t,
                     const uint8_t *, int32_t, uint8_t *, int32_t, int32_t);
  // Indexed by the channel count.
  static const K table[2][4] = {
      {nullptr, yew::cv::x86::dilateU8C1, nullptr, yew::cv::x86::dilateU8C3},
      {nullptr, yew::cv::x86::erodeU8C1, nullptr, yew::cv::x86::erodeU8C3}};
  // The bool picks the row and the channel count the column: erode = 1 with cn = 3 gives
  // erodeU8C3. Columns 0 and 2 are null, so a channel count added to morphArgs needs an entry here
  // first.
  const K run = table[erode][cn];
  for (auto _ : state) {
    run(kH, kW, static_cast<int32_t>(src.step), src.data, size, size, kernel.data,
        static_cast<int32_t>(dst.step), dst.data, 0, erode ? 255 : 0);
    benchmark::DoNotOptimize(dst.data);
  }
  // total() counts pixels, not bytes, hence the factor cn: a BGR pass is 1920 * 1080 * 3 =
  // 6,220,800 bytes.
  state.SetBytesProcessed(state.iterations() * src.total() * cn);
}

void BM_MorphOpenCv(benchmark::State &state) {
  const int cn = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const bool cross = state.range(2) != 0, erode = state.range(3) != 0;
  const cv::Mat &src = image(cn);
  const cv::Mat kernel = element(size, cross);
  cv::Mat dst(src.size(), src.type());
  for (auto _ : state) {
    if (erode) {
      // Pixels outside the picture count as 255, which can never lower a minimum, just as the 0
      // used for dilation can never raise a maximum. BM_Morph passes the same two values.
      cv::erode(src, dst, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    } else {
      cv::dilate(src, dst, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(state.iterations() * src.total() * cn);
}

// Registers 2 * 3 * 2 * 2 = 24 runs per benchmark; the order inside Args must match the
// state.range() indices read above.
void morphArgs(benchmark::internal::Benchmark *b) {
  for (int cn : {1, 3})
    for (int size : {3, 7, 15})
      for (int cross : {0, 1})
        for (int erode : {0, 1}) b->Args({cn, size, cross, erode});
}
BENCHMARK(BM_Morph)->Apply(morphArgs);
BENCHMARK(BM_MorphOpenCv)->Apply(morphArgs);

const cv::Mat &binary() {
  static cv::Mat m;
  // The blurred noise averages about 127.5, so this cut leaves somewhat under half of the pixels
  // set.
  if (m.empty()) cv::threshold(image(1), m, 128, 255, cv::THRESH_BINARY);
  return m;
}

void BM_Contours(benchmark::State &state) {
  const cv::Mat &src = binary();
  std::vector<std::vector<yew::cv::Point>> contours;
  std::vector<std::vector<int32_t>> hierarchy;
  for (auto _ : state) {
    yew::cv::x86::findContoursU8C1(kH, kW, static_cast<int32_t>(src.step), src.data, 0, 0,
                                   contours, hierarchy, 0, 0);
    benchmark::DoNotOptimize(contours.data());
  }
  state.counters["contours"] = static_cast<double>(contours.size());
}
BENCHMARK(BM_Contours);

void BM_ContoursOpenCv(benchmark::State &state) {
  const cv::Mat &src = binary();
  std::vector<std::vector<cv::Point>> contours;
  for (auto _ : state) {
    cv::findContours(src, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    benchmark::DoNotOptimize(contours.data());
  }
  state.counters["contours"] = static_cast<double>(contours.size());
}
BENCHMARK(BM_ContoursOpenCv);

// Maps random points through a known homography and adds up to half a unit of noise per
// coordinate, so more than four pairs have no exact fit. The divisor w stays between about 0.8 (x
// = 0, y = 1000) and 1.1 (x = 1000, y = 0), well away from zero.
struct Pairs {
  std::vector<cv::Point2f> src, dst;
  explicit Pairs(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coord(0, 1000), noise(-0.5f, 0.5f);
    for (int i = 0; i < n; ++i) {
      const float x = coord(rng), y = coord(rng), w = 1e-4f * x - 2e-4f * y + 1;
      src.push_back({x, y});
      dst.push_back({(0.9f * x + 0.1f * y + 30) / w + noise(rng),
                     (-0.05f * x + 1.1f * y + 12) / w + noise(rng)});
    }
  }
};

void BM_Homography(benchmark::State &state) {
  const Pairs p(static_cast<int>(state.range(0)));
  float m[9];
  for (auto _ : state) {
    // A Point2f is two adjacent floats, so the address of the first x serves as a packed x, y
    // array; indexing element 0 needs at least one pair.
    yew::cv::x86::findHomography(static_cast<int32_t>(p.src.size()), &p.dst[0].x, &p.src[0].x,
                                 false, m);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_Homography)->Arg(4)->Arg(100)->Arg(1000);

void BM_HomographyOpenCv(benchmark::State &state) {
  cv::setNumThreads(1);
  const Pairs p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Method 0 is a plain least-squares fit over all the pairs, with no outlier rejection.
    cv::Mat h = cv::findHomography(p.src, p.dst, 0);
    benchmark::DoNotOptimize(h.data);
  }
}
BENCHMARK(BM_HomographyOpenCv)->Arg(4)->Arg(100)->Arg(1000);

}  // namespace
