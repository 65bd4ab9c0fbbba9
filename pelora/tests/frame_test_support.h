// Shared by the frame and frame-pool tests: frame handles, byte access and a plain reference of
// what a frame copy must leave in its destination.
#ifndef PELORA_TESTS_FRAME_TEST_SUPPORT_H
#define PELORA_TESTS_FRAME_TEST_SUPPORT_H

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "buffer_test_support.h"

namespace pelora::testing {

struct FrameFree {
  void operator()(pelora_frame_t *f) const { pelora_frame_free(&f); }
};
using FramePtr = std::unique_ptr<pelora_frame_t, FrameFree>;

// Byte offset of an address inside the frame's pixel buffer.
inline uint64_t offset_in(const pelora_frame_t *f, const uint8_t *p) {
  return static_cast<uint64_t>(p - static_cast<const uint8_t *>(f->buffer->data));
}

// The row-addressed planes of a format, written out independently of the library: bytes per
// row and rows for a w x h picture.
struct RefPlane {
  uint64_t row_bytes, rows;
};

inline std::vector<RefPlane> ref_planes(uint32_t fmt, int w, int h) {
  const uint64_t W = w, H = h;
  switch (fmt) {
    case PELORA_PIXFMT_GRAY:
      return {{W, H}};
    case PELORA_PIXFMT_GRAY16LE:
    case PELORA_PIXFMT_GRAY16BE:
      return {{2 * W, H}};
    case PELORA_PIXFMT_BGR24:
    case PELORA_PIXFMT_RGB24:
      return {{3 * W, H}};
    case PELORA_PIXFMT_BGRA:
    case PELORA_PIXFMT_ARGB:
      return {{4 * W, H}};
    case PELORA_PIXFMT_NV12:
    case PELORA_PIXFMT_NV21:
      return {{W, H}, {W, H / 2}};
    case PELORA_PIXFMT_YU12:
      return {{W, H}, {W / 2, H / 2}, {W / 2, H / 2}};
    default:
      return {};
  }
}

// The destination's whole pixel buffer as a copy of src into it must leave it, given its bytes
// before the copy: each source row in place, nothing else touched.
inline std::vector<uint8_t> expected_copy(const pelora_frame_t *src, const pelora_frame_t *dst,
                                          std::vector<uint8_t> before) {
  const auto planes = ref_planes(src->pixfmt, src->width, src->height);
  for (size_t p = 0; p < planes.size(); ++p) {
    const uint64_t ss = static_cast<uint64_t>(src->stride[p]);
    const uint64_t ds = static_cast<uint64_t>(dst->stride[p]);
    const uint64_t n = std::min({planes[p].row_bytes, ss, ds});
    const uint64_t at = offset_in(dst, dst->plane[p]);
    for (uint64_t r = 0; r < planes[p].rows; ++r) {
      memcpy(before.data() + at + r * ds, src->plane[p] + r * ss, n);
    }
  }
  return before;
}

// The bytes of every pixel of a frame, plane after plane, row after row.
inline std::vector<uint8_t> pixels_of(const pelora_frame_t *f) {
  std::vector<uint8_t> out;
  const auto planes = ref_planes(f->pixfmt, f->width, f->height);
  for (size_t p = 0; p < planes.size(); ++p) {
    for (uint64_t r = 0; r < planes[p].rows; ++r) {
      const uint8_t *row = f->plane[p] + r * static_cast<uint64_t>(f->stride[p]);
      out.insert(out.end(), row, row + planes[p].row_bytes);
    }
  }
  return out;
}

}  // namespace pelora::testing

#endif
