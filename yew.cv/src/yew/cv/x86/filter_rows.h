// Rows of the extended image one at a time, holding the same values the border kernels write
// into a whole extended copy: the streaming filters keep a few such rows in cache instead of
// building the full copy first.
#ifndef YEW_CV_X86_FILTER_ROWS_H
#define YEW_CV_X86_FILTER_ROWS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "filter.h"
#include "filter_scratch.h"

namespace yew::cv::x86::impl {
namespace {

// True when the images' byte ranges overlap: the streaming paths read source rows after
// writing destination rows, so they run only on separate buffers.
inline bool overlaps(const void *src, int32_t ss, const void *dst, int32_t ds, int32_t h,
                     size_t row_bytes, size_t elem) {
  const uint8_t *s = static_cast<const uint8_t *>(src), *d = static_cast<const uint8_t *>(dst);
  const size_t sspan = size_t(h - 1) * size_t(ss) * elem + row_bytes;
  const size_t dspan = size_t(h - 1) * size_t(ds) * elem + row_bytes;
  return s < d + dspan && d < s + sspan;
}

// Writes a row of n bytes in steps of Step (at most 32): put(p, j) forms the step at element j
// and stores it at p; the last, partial step goes through a buffer. The inputs of a step run
// on past the row, so the buffers behind put must have room for it.
template <size_t Step, class Put>
inline void writeRow(uint8_t *d, size_t n, Put put) {
  static_assert(Step <= 32, "one step fits the buffer");
  size_t j = 0;
  for (; j + Step <= n; j += Step) put(d + j, j);
  if (j < n) {
    alignas(32) uint8_t last[32];
    put(last, j);
    memcpy(d + j, last, n - j);
  }
}

// An h x w source with rx extended pixels on the left and right and ry rows above and below,
// in one of the four border modes (border value 0).
template <typename T>
class ExtendedRows {
 public:
  ExtendedRows(int32_t h, int32_t w, int32_t cn, int32_t ss, const T *src, int32_t rx,
               int32_t ry, int32_t mode)
      : h_(h), w_(w), cn_(cn), ss_(ss), rx_(rx), ry_(ry), mode_(mode), src_(src),
        table_(size_t(2 * rx) * size_t(cn) + 1), zero_(size_t(w) * size_t(cn)) {
    if (!table_ || !zero_) return;
    memset(zero_.get(), 0, size_t(w) * size_t(cn) * sizeof(T));
    fillMarginTable(table_.get(), rx, rx, w, cn, mode);
  }
  bool ok() const { return table_ && zero_; }
  int32_t rows() const { return h_ + 2 * ry_; }

  // The source row behind extended row e (all zeros above and below under the constant mode).
  const T *source(int32_t e) const {
    const int32_t p = e - ry_;
    if (p < 0 || p >= h_) {
      if (mode_ == kBorderConstant) return zero_.get();
      return src_ + int64_t{borderIndex(p, h_, mode_)} * ss_;
    }
    return src_ + int64_t{p} * ss_;
  }

  // Extended row e: (w + 2 rx) x cn elements.
  void fill(int32_t e, T *out) const {
    memcpy(out + size_t(rx_) * size_t(cn_), source(e), size_t(w_) * size_t(cn_) * sizeof(T));
    fillMargins(out);
  }

  // Elements [a, b) of extended row e, written from out[0].
  void fillRange(int32_t e, size_t a, size_t b, T *out) const {
    const T *s = source(e);
    const size_t margin = size_t(rx_) * size_t(cn_), row = size_t(w_) * size_t(cn_);
    const bool constant = mode_ == kBorderConstant;
    size_t i = a;
    for (; i < b && i < margin; ++i) out[i - a] = constant ? T(0) : s[table_[i]];
    if (i < b && i < margin + row) {
      const size_t end = b < margin + row ? b : margin + row;
      memcpy(out + (i - a), s + (i - margin), (end - i) * sizeof(T));
      i = end;
    }
    // Right margin: its table entries follow the left margin's.
    for (; i < b; ++i) out[i - a] = constant ? T(0) : s[table_[i - row]];
  }

  // The margins of a row already holding the middle at out + rx x cn, under the same modes,
  // for values derived per source column (sums of whole columns, say).
  template <typename U>
  void fillMargins(U *out) const {
    const size_t margin = size_t(rx_) * size_t(cn_), row = size_t(w_) * size_t(cn_);
    const U *s = out + margin;
    U *right = out + margin + row;
    if (mode_ == kBorderConstant) {
      for (size_t i = 0; i < margin; ++i) out[i] = right[i] = U(0);
      return;
    }
    for (size_t i = 0; i < margin; ++i) {
      out[i] = s[table_[i]];
      right[i] = s[table_[margin + i]];
    }
  }

 private:
  int32_t h_, w_, cn_, ss_, rx_, ry_, mode_;
  const T *src_;
  Scratch<int32_t> table_;
  Scratch<T> zero_;
};

}  // namespace
}  // namespace yew::cv::x86::impl

#endif
