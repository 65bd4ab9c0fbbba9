// Shared by the pelora_aux tests: frames filled with a pattern, and a log capture that also sees
// TRC lines.
#ifndef AUX_TESTS_AUX_TEST_SUPPORT_H
#define AUX_TESTS_AUX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_test_support.h"
#include "pelora/pelora_aux.h"

namespace pelora::testing {

// Every pixel byte of the frame gets seed + a running count; padding is left alone.
inline void fill_pixels(pelora_frame_t *f, uint8_t seed) {
  const auto planes = ref_planes(f->pixfmt, f->width, f->height);
  uint8_t v = seed;
  for (size_t p = 0; p < planes.size(); ++p) {
    for (uint64_t r = 0; r < planes[p].rows; ++r) {
      uint8_t *row = f->plane[p] + r * static_cast<uint64_t>(f->stride[p]);
      for (uint64_t i = 0; i < planes[p].row_bytes; ++i) row[i] = v += 37;
    }
  }
}

inline FramePtr host_frame(uint32_t fmt, int32_t w, int32_t h, uint8_t seed = 1,
                           const int32_t *stride = nullptr) {
  FramePtr f(pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, stride, 0));
  if (f) fill_pixels(f.get(), seed);
  return f;
}

// Captures every level, TRC included, while in scope.
class TraceCapture : public LogCapture {
 public:
  TraceCapture() { pelora_log_set_level(PELORA_LOG_TRC); }
  bool has_tagged(int level, const std::string &tag, const std::string &text) const {
    for (const auto &l : lines()) {
      if (l.level == level && l.tag == tag && l.text == text) return true;
    }
    return false;
  }
};

}  // namespace pelora::testing

#endif
