// Shared by the statistics and intensity kernel tests: padded images whose padding must survive,
// and forcing the CPU flag word so every variant runs on one machine.
#ifndef AUX_TESTS_INTENSITY_TEST_SUPPORT_H
#define AUX_TESTS_INTENSITY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/guarded_buffer.h"
#include "yew_common/cpu_info.h"

namespace pelora::testing {

// Whether this processor can run a variant needing the flag bits.
inline bool runs_here(uint32_t flag) {
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  return (real & flag) == flag;
}

using ForcedFlags = yew::common::ForcedCpuFlags;

// h rows of w pixels of cn elements, `pad` extra elements per row filled with a canary.
template <typename T>
struct Image {
  int h = 0, w = 0, cn = 1, stride = 0;
  std::vector<T> data;
  T *row(int r) { return data.data() + static_cast<size_t>(r) * stride; }
  const T *row(int r) const { return data.data() + static_cast<size_t>(r) * stride; }
  T &at(int r, int x, int c = 0) { return row(r)[x * cn + c]; }
  T at(int r, int x, int c = 0) const { return row(r)[x * cn + c]; }
  T *ptr() { return data.data(); }
  const T *ptr() const { return data.data(); }
};

constexpr uint8_t kCanary = 0xA5;

template <typename T = uint8_t>
Image<T> make_image(int w, int h, int cn, int pad, std::mt19937 *rng, int lo = 0, int hi = 255) {
  Image<T> im;
  im.h = h, im.w = w, im.cn = cn, im.stride = w * cn + pad;
  im.data.assign(static_cast<size_t>(std::max(h, 1)) * im.stride, static_cast<T>(kCanary));
  const pelora_testing::UniformInt d(lo, hi);
  for (int r = 0; r < h; ++r) {
    for (int i = 0; i < w * cn; ++i) im.row(r)[i] = static_cast<T>(d(*rng));
  }
  return im;
}

// True when every padding element still holds the canary.
template <typename T>
bool padding_intact(const Image<T> &im) {
  for (int r = 0; r < im.h; ++r) {
    for (int i = im.w * im.cn; i < im.stride; ++i) {
      if (im.row(r)[i] != static_cast<T>(kCanary)) return false;
    }
  }
  return true;
}

}  // namespace pelora::testing

#endif
