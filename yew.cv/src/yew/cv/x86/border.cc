// Border extension: one template over element type, channel count and mode; the entries pick
// the per-mode kernel by the border code.
#include <string.h>

#include "filter.h"
#include "filter_scratch.h"

namespace yew::cv::x86 {

// Maps a coordinate outside 0..n-1 to the source coordinate it copies; n must be at least 1. For n
// = 5, position -1 gives 0 under reflect and 1 under reflect101, and position 5 gives 4 and 3. A
// mode other than replicate and reflect101 folds as reflect does.
int32_t borderIndex(int32_t p, int32_t n, int32_t mode) {
  if (p >= 0 && p < n) return p;
  // A single pixel has to return here: with n = 1, reflect101 would bounce between -1 and 1 and
  // the loop below would never end.
  if (mode == kBorderReplicate || n == 1) return p < 0 ? 0 : n - 1;
  // Reflect again until inside: margins wider than the image fold back and forth over it.
  const int64_t len = n, delta = mode == kBorderReflect101 ? 1 : 0;
  int64_t q = p;
  do {
    // Each pass folds over one edge and may overshoot the other. For p = -7, n = 3 under
    // reflect101, q goes 7, -3, 3, 1.
    q = q < 0 ? -q - 1 + delta : len - 1 - (q - len) - delta;
  } while (q < 0 || q >= len);
  return static_cast<int32_t>(q);
}

// Fills (left + right) * cn element offsets into a source row, left margin first and right margin
// directly after. With w = 4, cn = 3 and left = 1, reflect101 maps x = -1 to pixel 1, so the table
// starts 3, 4, 5.
void fillMarginTable(int32_t *table, int32_t left, int32_t right, int32_t w, int32_t cn,
                     int32_t mode) {
  size_t t = 0;
  for (int32_t x = -left; x < 0; ++x) {
    for (int32_t c = 0; c < cn; ++c) table[t++] = borderIndex(x, w, mode) * cn + c;
  }
  for (int32_t x = w; x < w + right; ++x) {
    for (int32_t c = 0; c < cn; ++c) table[t++] = borderIndex(x, w, mode) * cn + c;
  }
}

namespace {

template <typename T>
inline T borderValue(int32_t v) {
  if constexpr (sizeof(T) == 1) {
    // Keeps the low byte, so 300 becomes 44 instead of saturating.
    return static_cast<T>(v & 0xff);
  } else {
    T out;
    // A float border is passed as its bits: 0x3f800000 yields 1.0f, while the integer 1 does not.
    memcpy(&out, &v, sizeof out);  // the 32-bit pattern unchanged
    return out;
  }
}

// Strides count elements of T, not bytes, and oh and ow must be no smaller than h and w. The
// result is false only when the scratch table is unavailable, before anything is written.
template <typename T, int CN, int Mode>
bool padKernel(int32_t h, int32_t w, int32_t ss, const T *src, int32_t oh, int32_t ow, int32_t ds,
               T *dst, int32_t value) {
  // The source is centred; an odd surplus puts the extra row or column at the bottom or right, so
  // ow - w = 5 splits into 2 and 3.
  const int32_t top = (oh - h) / 2, left = (ow - w) / 2;
  const int32_t right = ow - w - left, bottom = oh - h - top;
  const size_t row = size_t(w) * CN, orow = size_t(ow) * CN;
  if constexpr (Mode == kBorderConstant) {
    const T v = borderValue<T>(value);
    for (int32_t r = 0; r < oh; ++r) {
      T *d = dst + int64_t{r} * ds;
      if (r >= top && r < top + h) {
        for (size_t i = 0; i < size_t(left) * CN; ++i) d[i] = v;
        memcpy(d + size_t(left) * CN, src + int64_t{r - top} * ss, row * sizeof(T));
        for (size_t i = size_t(left + w) * CN; i < orow; ++i) d[i] = v;
      } else {
        for (size_t i = 0; i < orow; ++i) d[i] = v;
      }
    }
    return true;
  } else {
    const size_t margin = size_t(ow - w) * CN;
    impl::Scratch<int32_t> table(margin);
    if (!table) return false;
    fillMarginTable(table.get(), left, right, w, CN, Mode);
    const size_t nleft = size_t(left) * CN;
    for (int32_t y = 0; y < h; ++y) {
      const T *s = src + int64_t{y} * ss;
      T *d = dst + int64_t{top + y} * ds;
      // The image may already sit at its place in the destination; the copy is then skipped, since
      // memcpy must not get overlapping ranges.
      if (s != d + nleft) memcpy(d + nleft, s, row * sizeof(T));
      for (size_t i = 0; i < nleft; ++i) d[i] = s[table[i]];
      T *dr = d + nleft + row;
      // The index runs on through the table's right-hand part, while dr starts just past the
      // copied pixels.
      for (size_t i = nleft; i < margin; ++i) dr[i - nleft] = s[table[i]];
    }
    const T *first = dst + int64_t{top} * ds;
    // Runs after the side margins are filled, because whole finished rows are copied and the
    // corners come with them. With top = 2, reflect takes row 0 from image row 1.
    for (int32_t r = 0; r < top; ++r) {
      memcpy(dst + int64_t{r} * ds, first + int64_t{borderIndex(r - top, h, Mode)} * ds,
             orow * sizeof(T));
    }
    for (int32_t k = 0; k < bottom; ++k) {
      memcpy(dst + int64_t{top + h + k} * ds, first + int64_t{borderIndex(h + k, h, Mode)} * ds,
             orow * sizeof(T));
    }
    return true;
  }
}

template <typename T, int CN>
PadKernel<T> padOfMode(int32_t mode) {
  switch (mode) {
    case kBorderConstant: return padKernel<T, CN, kBorderConstant>;
    case kBorderReplicate: return padKernel<T, CN, kBorderReplicate>;
    case kBorderReflect: return padKernel<T, CN, kBorderReflect>;
    case kBorderReflect101: return padKernel<T, CN, kBorderReflect101>;
    default: return nullptr;
  }
}

// Channel counts other than 1, 3 and 4 give nullptr, as do unknown modes, so callers of the two
// lookups below must test the result before calling it.
template <typename T>
PadKernel<T> padOf(int32_t cn, int32_t mode) {
  switch (cn) {
    case 1: return padOfMode<T, 1>(mode);
    case 3: return padOfMode<T, 3>(mode);
    case 4: return padOfMode<T, 4>(mode);
    default: return nullptr;
  }
}

}  // namespace

PadKernel<uint8_t> padKernelU8(int32_t cn, int32_t mode) { return padOf<uint8_t>(cn, mode); }
PadKernel<float> padKernelF32(int32_t cn, int32_t mode) { return padOf<float>(cn, mode); }

// Any other mode leaves the destination as it was.
#define PAD_ENTRY(name, T, CN)                                                                 \
  bool name(int32_t h, int32_t w, int32_t ss, const T *src, int32_t oh, int32_t ow, int32_t ds, \
            T *dst, int32_t mode, int32_t value) {                                             \
    const PadKernel<T> k = padOf<T>(CN, mode);                                                 \
    return k ? k(h, w, ss, src, oh, ow, ds, dst, value) : true;                                \
  }
// An unknown mode still reports true here, so success alone does not show that the destination was
// written.
PAD_ENTRY(padU8C1, uint8_t, 1)
PAD_ENTRY(padU8C3, uint8_t, 3)
PAD_ENTRY(padU8C4, uint8_t, 4)
PAD_ENTRY(padF32C1, float, 1)
PAD_ENTRY(padF32C3, float, 3)
PAD_ENTRY(padF32C4, float, 4)
#undef PAD_ENTRY

#define SET_ZERO(name, T, CN)                                        \
  void name(int32_t h, int32_t w, int32_t stride, T *dst) {          \
    for (int32_t y = 0; y < h; ++y) {                                \
      memset(dst + int64_t{y} * stride, 0, size_t(w) * CN * sizeof(T)); \
    }                                                                \
  }
SET_ZERO(setZeroU8C1, uint8_t, 1)
SET_ZERO(setZeroU8C3, uint8_t, 3)
SET_ZERO(setZeroU8C4, uint8_t, 4)
SET_ZERO(setZeroF32C1, float, 1)
SET_ZERO(setZeroF32C3, float, 3)
SET_ZERO(setZeroF32C4, float, 4)
#undef SET_ZERO

}  // namespace yew::cv::x86
