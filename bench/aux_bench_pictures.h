// The 1920x1080 source pictures of the pelora_aux kernel benchmarks (BGR24 and NV12, one
// buffer each, filled with a fixed pattern) and the single OpenCV thread of their yardsticks.
#ifndef BENCH_AUX_BENCH_PICTURES_H
#define BENCH_AUX_BENCH_PICTURES_H

#include <opencv2/core.hpp>
#include <vector>

namespace aux_bench {

constexpr int kW = 1920, kH = 1080;

struct Source {
  std::vector<uint8_t> bgr, nv12;
  Source() : bgr(kW * kH * 3), nv12(kW * kH * 3 / 2) {
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 13 + 5);
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 7 + 3);
    cv::setNumThreads(1);
  }
};

inline Source &source() {
  static Source s;
  return s;
}

}  // namespace aux_bench

#endif
