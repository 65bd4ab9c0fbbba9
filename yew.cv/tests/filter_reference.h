// The filter kernels' plain references and the padded images they read. Defined in
// filter_reference.cc, which compiles optimised (CMakeLists.txt) however its callers compile.
#pragma once

#include <stdint.h>

#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "testing/guarded_buffer.h"

namespace yew_cv_ref {

// An image inside a buffer whose rows are padded with canary elements.
template <typename T>
struct Img {
  int h, w, cn, stride;
  std::vector<T> data;
  Img(int h_, int w_, int cn_, int pad, std::mt19937 *rng, int lo = 0, int hi = 255)
      : h(h_), w(w_), cn(cn_), stride(w_ * cn_ + pad), data(size_t(h_) * stride) {
    const pelora_testing::UniformInt d(lo, hi);
    for (auto &v : data) v = static_cast<T>(rng ? d(*rng) : lo);
  }
  cv::Mat mat() {
    return cv::Mat(h, w, CV_MAKETYPE(sizeof(T) == 1 ? CV_8U : CV_32F, cn), data.data(),
                   size_t(stride) * sizeof(T));
  }
  T *ptr() { return data.data(); }
  T &at(int y, int x, int c = 0) { return data[size_t(y) * stride + size_t(x) * cn + c]; }
};

// Window sums straight from the border rule, rounded as the kernel rounds.
cv::Mat boxReference(Img<uint8_t> &src, int kw, int kh, bool norm, int mode);

// The 8-bit engine written out: truncated taps, integer rows, folded float columns.
cv::Mat gaussU8Reference(Img<uint8_t> &src, int n, float sigma, int mode);

// The float engine written out per path.
cv::Mat gaussF32Reference(Img<float> &src, int ksize, float sigma);

// The k x k median from the border rule.
cv::Mat medianReference(Img<uint8_t> &src, int ks, int mode);

}  // namespace yew_cv_ref
