// Dilation and erosion, written once over element type, channel count, operation and an
// instruction-set policy; each variant source includes this with its own policy and compiler
// flags. Minimum and maximum are exact, and every element folds its samples in the same order
// whatever the vector width, so all variants agree bit for bit (float NaNs included).
//
// A policy provides Vec<T> for uint8_t and float: V, kLanes, load/store (unaligned), set1 and
// op<Max>(value, sample), which keeps value unless sample is strictly greater (smaller);
// Lanes<L> makes one from lane traits of the shared layer (simd/lanes_*.h).
//
// Everything here has internal linkage: each variant source compiles it for its own instruction
// set, and the linker must never merge a wider copy of a helper into the portable variant.
#ifndef YEW_CV_X86_MORPH_IMPL_H
#define YEW_CV_X86_MORPH_IMPL_H

#include <cfloat>
#include <cstddef>
#include <new>
#include <vector>

#include "morph.h"
#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {
namespace {
namespace morph_impl {

// The policy over lane traits L<uint8_t> and L<float>. Their max and min return the second
// operand unless the first is strictly greater (smaller), so the sample goes first.
template <template <class> class L>
struct Lanes {
  template <typename T>
  struct Vec : L<T> {
    static constexpr int kLanes = static_cast<int>(L<T>::W);
    template <bool Max>
    static typename L<T>::V op(typename L<T>::V value, typename L<T>::V sample) {
      return Max ? L<T>::max(sample, value) : L<T>::min(sample, value);
    }
  };
};

template <bool Max, typename T>
inline T op(T value, T sample) {
  return Max ? (sample > value ? sample : value) : (sample < value ? sample : value);
}

// After whole vector blocks have taken a range up to e, one more block ending at end, when it
// starts at lo or later: it overlaps the last one, and each element is a function of the inputs
// alone, so those done twice get their values again. Returns the first element left to scalar
// code.
template <int kLanes, typename F>
inline ptrdiff_t overlapTail(ptrdiff_t lo, ptrdiff_t e, ptrdiff_t end, F &&block) {
  if (e >= end || end - kLanes < lo) return e;
  block(end - kLanes);
  return end;
}

template <typename T, bool Max>
constexpr T startValue() {
  if constexpr (sizeof(T) == 1) {
    return Max ? T(0) : T(255);
  } else {
    return Max ? -FLT_MAX : FLT_MAX;
  }
}

template <class Isa, typename T, int CN, bool Max>
void morphGeneral(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                  int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
                  int32_t outWidthStride, T *outData, T border) {
  using VT = typename Isa::template Vec<T>;
  constexpr T kStart = startValue<T, Max>();
  const ptrdiff_t ax = kernelWidth / 2, ay = kernelHeight / 2;
  struct Tap {
    int32_t r;
    ptrdiff_t dx;  // column offset from the output pixel
  };
  std::vector<Tap> taps;
  ptrdiff_t minDx = 0, maxDx = 0;
  for (int32_t r = 0; r < kernelHeight; ++r) {
    for (int32_t s = 0; s < kernelWidth; ++s) {
      if (!mask[static_cast<ptrdiff_t>(r) * kernelWidth + s]) continue;
      const ptrdiff_t dx = s - ax;
      if (taps.empty() || dx < minDx) minDx = dx;
      if (taps.empty() || dx > maxDx) maxDx = dx;
      taps.push_back({r, dx});
    }
  }
  struct RowTap {
    const T *row;
    ptrdiff_t dx;
  };
  std::vector<RowTap> inside;
  inside.reserve(taps.size());
  // Pixels whose every tap column lies inside the row: [xLo, xHi).
  const ptrdiff_t xLo = minDx < 0 ? -minDx : 0;
  const ptrdiff_t xHi = width - (maxDx > 0 ? maxDx : 0);
  for (int32_t y = 0; y < height; ++y) {
    T *out = outData + static_cast<ptrdiff_t>(y) * outWidthStride;
    T base = kStart;
    inside.clear();
    for (const Tap &t : taps) {
      const ptrdiff_t yy = static_cast<ptrdiff_t>(y) - ay + t.r;
      if (yy < 0 || yy >= height) {
        base = op<Max>(base, border);
      } else {
        inside.push_back({inData + yy * inWidthStride, t.dx});
      }
    }
    auto scalarPixel = [&](ptrdiff_t x) {
      for (int c = 0; c < CN; ++c) {
        T v = base;
        for (const RowTap &t : inside) {
          const ptrdiff_t xx = x + t.dx;
          v = op<Max>(v, xx >= 0 && xx < width ? t.row[xx * CN + c] : border);
        }
        out[x * CN + c] = v;
      }
    };
    if (xLo >= xHi) {
      for (ptrdiff_t x = 0; x < width; ++x) scalarPixel(x);
      continue;
    }
    for (ptrdiff_t x = 0; x < xLo; ++x) scalarPixel(x);
    ptrdiff_t e = xLo * CN;
    const ptrdiff_t eEnd = xHi * CN;
    const typename VT::V vbase = VT::set1(base);
    auto block = [&](ptrdiff_t b) {
      typename VT::V v = vbase;
      for (const RowTap &t : inside) v = VT::template op<Max>(v, VT::load(t.row + b + t.dx * CN));
      VT::store(out + b, v);
    };
    for (; e + VT::kLanes <= eEnd; e += VT::kLanes) block(e);
    e = overlapTail<VT::kLanes>(xLo * CN, e, eEnd, block);
    for (; e < eEnd; ++e) {
      T v = base;
      for (const RowTap &t : inside) v = op<Max>(v, t.row[e + t.dx * CN]);
      out[e] = v;
    }
    for (ptrdiff_t x = xHi; x < width; ++x) scalarPixel(x);
  }
}

// Sliding maximum (minimum) of k elements spaced CN apart over the first len elements of src
// into dst: dst[e] = op(src[e], src[e + k·CN]) for e < len - k·CN. Returns that count.
template <class Isa, typename T, int CN, bool Max>
ptrdiff_t doubleWindow(const T *src, ptrdiff_t len, ptrdiff_t k, T *dst) {
  using VT = typename Isa::template Vec<T>;
  const ptrdiff_t n = len - k * CN, shift = k * CN;
  ptrdiff_t e = 0;
  auto block = [&](ptrdiff_t b) {
    VT::store(dst + b, VT::template op<Max>(VT::load(src + b), VT::load(src + b + shift)));
  };
  for (; e + VT::kLanes <= n; e += VT::kLanes) block(e);
  e = overlapTail<VT::kLanes>(0, e, n, block);
  for (; e < n; ++e) dst[e] = op<Max>(src[e], src[e + shift]);
  return n;
}

// The separable passes over a ring of horizontally reduced rows. For uint8 the order of the
// comparisons does not show in the result, so long windows are reduced by doubling and two
// output rows share the rows their windows have in common; float keeps the plain order. With
// cross (uint8 only) the mask is the centre row and column: the same vertical passes run over
// the source rows (the column arm) and each output row folds in its reduced centre row (the
// row arm), in one pass.
template <class Isa, typename T, int CN, bool Max>
bool separablePasses(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                     int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
                     T border, bool cross) {
  using VT = typename Isa::template Vec<T>;
  using V = typename VT::V;
  constexpr bool kReorder = sizeof(T) == 1;
  constexpr T kStart = startValue<T, Max>();
  const ptrdiff_t rowLen = static_cast<ptrdiff_t>(width) * CN;
  // Rows of the ring: every window's rows, plus three for four windows at once; for a cross the
  // centre rows of four output rows.
  const ptrdiff_t ringRows = cross ? 4 : kernelHeight + 3 < height ? kernelHeight + 3 : height;
  const bool doubling = kReorder && kernelWidth > 4;
  const size_t levelRows = doubling ? 2 : 0;
  // Whole cache lines, so that the vertical passes' loads of ring rows split none (the row
  // length is a multiple of 64 bytes in the common sizes).
  T *ring = static_cast<T *>(yew::common::alignedAlloc(
      static_cast<size_t>(ringRows + levelRows) * rowLen * sizeof(T), 64));
  if (!ring) return false;
  // Pointers to the rows of the current window(s), in order; kh + 3 at most.
  const T **rows = new (std::nothrow) const T *[static_cast<size_t>(kernelHeight) + 3];
  if (!rows) {
    yew::common::alignedFree(ring);
    return false;
  }
  T *levelA = ring + ringRows * rowLen, *levelB = levelA + (doubling ? rowLen : 0);
  auto ringRow = [&](ptrdiff_t y) { return ring + (y % ringRows) * rowLen; };
  auto gather = [&](ptrdiff_t lo, ptrdiff_t hi) {
    if (cross) {
      for (ptrdiff_t r = lo; r <= hi; ++r) rows[r - lo] = inData + r * inWidthStride;
    } else {
      for (ptrdiff_t r = lo, slot = lo % ringRows; r <= hi; ++r) {
        rows[r - lo] = ring + slot * rowLen;
        if (++slot == ringRows) slot = 0;
      }
    }
    return hi - lo + 1;
  };
  // Horizontal pass of one source row. Elements whose window leaves the row (on either side,
  // which for rows narrower than the kernel can be both) fold in the border value one by one.
  const ptrdiff_t left = static_cast<ptrdiff_t>(kernelWidth / 2) * CN;
  const ptrdiff_t right = static_cast<ptrdiff_t>(kernelWidth - 1 - kernelWidth / 2) * CN;
  const ptrdiff_t midEnd = rowLen - right;  // first element whose window leaves the right
  auto edgeElement = [&](const T *src, ptrdiff_t e) {
    T v = (e - left < 0 || e + right >= rowLen) ? border : kStart;
    for (ptrdiff_t i = e - left; i <= e + right; i += CN) {
      if (i >= 0 && i < rowLen) v = op<Max>(v, src[i]);
    }
    return v;
  };
  // In a row wider than its kernel each window of the left zone is the one CN before it and one
  // more sample, folded in edgeElement's order; for uint8 likewise from the right end.
  const bool wide = midEnd - left >= VT::kLanes;
  auto leftZone = [&](const T *src, T *dst) {
    for (ptrdiff_t c = 0; c < CN && c < left; ++c) dst[c] = edgeElement(src, c);
    for (ptrdiff_t e = CN; e < left; ++e) dst[e] = op<Max>(dst[e - CN], src[e + right]);
  };
  auto rightZone = [&](const T *src, T *dst) {
    for (ptrdiff_t e = rowLen - 1; e >= rowLen - CN && e >= midEnd; --e)
      dst[e] = edgeElement(src, e);
    for (ptrdiff_t e = rowLen - CN - 1; e >= midEnd; --e)
      dst[e] = op<Max>(dst[e + CN], src[e - left]);
  };
  auto horizontal = [&](ptrdiff_t y) {
    const T *src = inData + y * inWidthStride;
    T *dst = ringRow(y);
    ptrdiff_t e = 0;
    if (wide) {
      leftZone(src, dst);
      e = left;
    }
    for (; e < left && e < rowLen; ++e) dst[e] = edgeElement(src, e);
    if (doubling && midEnd - e >= VT::kLanes) {
      // Windows of 2, 4, ... elements up to the largest power of two p within the kernel; the
      // kernel's window is then two overlapping windows of p.
      const T *p = src;
      ptrdiff_t len = rowLen, k = 1;
      for (; 2 * k <= kernelWidth; k *= 2) {
        T *next = p == levelA ? levelB : levelA;
        len = doubleWindow<Isa, T, CN, Max>(p, len, k, next);
        p = next;
      }
      const ptrdiff_t shift = (kernelWidth - k) * CN;
      auto block = [&](ptrdiff_t b) {
        const T *q = p + b - left;
        VT::store(dst + b, VT::template op<Max>(VT::load(q), VT::load(q + shift)));
      };
      for (; e + VT::kLanes <= midEnd; e += VT::kLanes) block(e);
      e = overlapTail<VT::kLanes>(left, e, midEnd, block);
    } else {
      auto block = [&](ptrdiff_t b) {
        const T *q = src + b - left;
        V v = VT::load(q);
        for (ptrdiff_t i = CN; i <= left + right; i += CN)
          v = VT::template op<Max>(v, VT::load(q + i));
        VT::store(dst + b, v);
      };
      for (; e + VT::kLanes <= midEnd; e += VT::kLanes) block(e);
      e = overlapTail<VT::kLanes>(left, e, midEnd, block);
    }
    if (kReorder && wide) {
      rightZone(src, dst);
      return;
    }
    for (; e < rowLen; ++e) dst[e] = edgeElement(src, e);
  };
  // An output row, with a cross's reduced centre row folded in.
  struct Out {
    T *row;
    const T *centre;
  };
  auto outRow = [&](ptrdiff_t y) {
    return Out{outData + y * outWidthStride, cross ? ringRow(y) : nullptr};
  };
  auto store = [&](const Out &o, ptrdiff_t e, V v) {
    if (cross) v = VT::template op<Max>(v, VT::load(o.centre + e));
    VT::store(o.row + e, v);
  };
  auto storeOne = [&](const Out &o, ptrdiff_t e, T v) {
    if (cross) v = op<Max>(v, o.centre[e]);
    o.row[e] = v;
  };
  // Vertical pass over rows[0 .. n-1] into output row out.
  auto vertical = [&](ptrdiff_t n, T start, ptrdiff_t y) {
    const Out out = outRow(y);
    ptrdiff_t e = 0;
    const V vstart = VT::set1(start);
    // Two blocks per row pointer read: each element still folds its rows in order.
    for (; e + 2 * VT::kLanes <= rowLen; e += 2 * VT::kLanes) {
      V v0 = vstart, v1 = vstart;
      for (ptrdiff_t r = 0; r < n; ++r) {
        v0 = VT::template op<Max>(v0, VT::load(rows[r] + e));
        v1 = VT::template op<Max>(v1, VT::load(rows[r] + e + VT::kLanes));
      }
      store(out, e, v0);
      store(out, e + VT::kLanes, v1);
    }
    auto block = [&](ptrdiff_t b) {
      V v = vstart;
      for (ptrdiff_t r = 0; r < n; ++r) v = VT::template op<Max>(v, VT::load(rows[r] + b));
      store(out, b, v);
    };
    for (; e + VT::kLanes <= rowLen; e += VT::kLanes) block(e);
    e = overlapTail<VT::kLanes>(0, e, rowLen, block);
    for (; e < rowLen; ++e) {
      T v = start;
      for (ptrdiff_t r = 0; r < n; ++r) v = op<Max>(v, rows[r][e]);
      storeOne(out, e, v);
    }
  };
  // Two output rows whose windows lie inside the image: rows first+1 .. first+kh-1 are shared.
  auto verticalPair = [&](ptrdiff_t first, ptrdiff_t y) {
    const Out out0 = outRow(y), out1 = outRow(y + 1);
    const ptrdiff_t n = gather(first, first + kernelHeight) - 1;
    const T *top = rows[0], *bottom = rows[n];
    ptrdiff_t e = 0;
    for (; e + 2 * VT::kLanes <= rowLen; e += 2 * VT::kLanes) {
      V v0 = VT::load(rows[1] + e), v1 = VT::load(rows[1] + e + VT::kLanes);
      for (ptrdiff_t r = 2; r < n; ++r) {
        v0 = VT::template op<Max>(v0, VT::load(rows[r] + e));
        v1 = VT::template op<Max>(v1, VT::load(rows[r] + e + VT::kLanes));
      }
      store(out0, e, VT::template op<Max>(v0, VT::load(top + e)));
      store(out0, e + VT::kLanes, VT::template op<Max>(v1, VT::load(top + e + VT::kLanes)));
      store(out1, e, VT::template op<Max>(v0, VT::load(bottom + e)));
      store(out1, e + VT::kLanes, VT::template op<Max>(v1, VT::load(bottom + e + VT::kLanes)));
    }
    auto block = [&](ptrdiff_t b) {
      V v = VT::load(rows[1] + b);
      for (ptrdiff_t r = 2; r < n; ++r) v = VT::template op<Max>(v, VT::load(rows[r] + b));
      store(out0, b, VT::template op<Max>(v, VT::load(top + b)));
      store(out1, b, VT::template op<Max>(v, VT::load(bottom + b)));
    };
    for (; e + VT::kLanes <= rowLen; e += VT::kLanes) block(e);
    e = overlapTail<VT::kLanes>(0, e, rowLen, block);
    for (; e < rowLen; ++e) {
      T v = rows[1][e];
      for (ptrdiff_t r = 2; r < n; ++r) v = op<Max>(v, rows[r][e]);
      storeOne(out0, e, op<Max>(v, top[e]));
      storeOne(out1, e, op<Max>(v, bottom[e]));
    }
  };
  // Four output rows whose windows lie inside the image (kh >= 4): rows first+3 .. first+kh-1
  // are common to all four, the three above and the three below are folded in as running
  // maxima (minima) from the inside out.
  auto verticalQuad = [&](ptrdiff_t first, ptrdiff_t y) {
    const Out out[4] = {outRow(y), outRow(y + 1), outRow(y + 2), outRow(y + 3)};
    const ptrdiff_t n = gather(first, first + kernelHeight + 2);
    const T *const *top = rows, *const *bottom = rows + kernelHeight;
    auto four = [&](ptrdiff_t e, auto load, auto opv, auto put) {
      auto core = load(rows[3], e);
      for (ptrdiff_t r = 4; r < n - 3; ++r) core = opv(core, load(rows[r], e));
      const auto s1 = opv(load(top[1], e), load(top[2], e)), s0 = opv(load(top[0], e), s1);
      const auto p1 = opv(load(bottom[0], e), load(bottom[1], e)), p2 = opv(p1, load(bottom[2], e));
      put(out[0], e, opv(core, s0));
      put(out[1], e, opv(opv(core, s1), load(bottom[0], e)));
      put(out[2], e, opv(opv(core, load(top[2], e)), p1));
      put(out[3], e, opv(core, p2));
    };
    auto loadV = [](const T *q, ptrdiff_t e) { return VT::load(q + e); };
    auto opV = [](V a, V b) { return VT::template op<Max>(a, b); };
    auto loadT = [](const T *q, ptrdiff_t e) { return q[e]; };
    auto opT = [](T a, T b) { return op<Max>(a, b); };
    ptrdiff_t e = 0;
    auto block = [&](ptrdiff_t b) { four(b, loadV, opV, store); };
    for (; e + VT::kLanes <= rowLen; e += VT::kLanes) block(e);
    e = overlapTail<VT::kLanes>(0, e, rowLen, block);
    for (; e < rowLen; ++e) four(e, loadT, opT, storeOne);
  };
  const int32_t up = kernelHeight / 2;
  ptrdiff_t done = 0;  // source rows reduced so far
  // Rows reduced before output rows y0..y1 are written, whose windows end at row last.
  auto ready = [&](ptrdiff_t y0, ptrdiff_t y1, ptrdiff_t last) {
    if (cross) {
      for (ptrdiff_t y = y0; y <= y1; ++y) horizontal(y);
    } else {
      for (; done <= last; ++done) horizontal(done);
    }
  };
  for (ptrdiff_t y = 0; y < height; ++y) {
    const ptrdiff_t first = y - up, end = first + kernelHeight;
    const ptrdiff_t lo = first < 0 ? 0 : first;
    const ptrdiff_t hi = (end > height ? height : end) - 1;
    const T start = first < 0 || end > height ? border : kStart;
    if (kReorder && kernelHeight >= 4 && first >= 0 && end + 3 <= height) {
      ready(y, y + 3, end + 2);
      verticalQuad(first, y);
      y += 3;
      continue;
    }
    if (kReorder && kernelHeight >= 2 && first >= 0 && end + 1 <= height) {
      ready(y, y + 1, end);
      verticalPair(first, y);
      ++y;
      continue;
    }
    ready(y, y, hi);
    vertical(gather(lo, hi), start, y);
  }
  delete[] rows;
  yew::common::alignedFree(ring);
  return true;
}

// A cross: the full centre row and the full centre column of the mask selected, nothing else.
bool isCross(int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask) {
  const int32_t cy = kernelHeight / 2, cx = kernelWidth / 2;
  for (int32_t r = 0; r < kernelHeight; ++r)
    for (int32_t s = 0; s < kernelWidth; ++s) {
      const bool on = mask[static_cast<ptrdiff_t>(r) * kernelWidth + s] != 0;
      if (on != (r == cy || s == cx)) return false;
    }
  return true;
}

// A 3x3 cross in one direct pass: each element folds the element above, its row's three and
// the one below (uint8, where the order does not show); rows and columns outside the image
// give the border value. False when the border row cannot be made.
template <class Isa, typename T, int CN, bool Max>
bool cross3x3(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
              int32_t outWidthStride, T *outData, T border) {
  using VT = typename Isa::template Vec<T>;
  const ptrdiff_t rowLen = static_cast<ptrdiff_t>(width) * CN;
  T *edge = static_cast<T *>(yew::common::alignedAlloc(static_cast<size_t>(rowLen), 64));
  if (!edge) return false;
  for (ptrdiff_t e = 0; e < rowLen; ++e) edge[e] = border;
  auto rowAt = [&](ptrdiff_t y) -> const T * {
    return y < 0 || y >= height ? edge : inData + y * inWidthStride;
  };
  for (ptrdiff_t y = 0; y < height; ++y) {
    const T *up = rowAt(y - 1), *mid = rowAt(y), *down = rowAt(y + 1);
    T *out = outData + y * outWidthStride;
    auto scalar = [&](ptrdiff_t e) {
      T v = op<Max>(op<Max>(up[e], mid[e]), down[e]);
      v = op<Max>(v, e >= CN ? mid[e - CN] : border);
      out[e] = op<Max>(v, e + CN < rowLen ? mid[e + CN] : border);
    };
    auto block = [&](ptrdiff_t b) {
      typename VT::V v = VT::template op<Max>(VT::load(up + b), VT::load(mid + b));
      v = VT::template op<Max>(v, VT::load(down + b));
      v = VT::template op<Max>(v, VT::load(mid + b - CN));
      VT::store(out + b, VT::template op<Max>(v, VT::load(mid + b + CN)));
    };
    // Columns 1 .. width - 2 have both neighbours in the row.
    const ptrdiff_t lo = rowLen < CN ? rowLen : CN;
    const ptrdiff_t hi = rowLen - CN > lo ? rowLen - CN : lo;
    for (ptrdiff_t e = 0; e < lo; ++e) scalar(e);
    ptrdiff_t e = lo;
    for (; e + VT::kLanes <= hi; e += VT::kLanes) block(e);
    e = overlapTail<VT::kLanes>(lo, e, hi, block);
    for (; e < rowLen; ++e) scalar(e);
  }
  yew::common::alignedFree(edge);
  return true;
}

template <class Isa, typename T, int CN, bool Max>
bool morphRect(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
               int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
               T border) {
  return separablePasses<Isa, T, CN, Max>(height, width, inWidthStride, inData, kernelWidth,
                                          kernelHeight, outWidthStride, outData, border, false);
}

template <class Isa, typename T, int CN, bool Max>
void morph(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
           int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask, int32_t outWidthStride,
           T *outData, T border) {
  if (height <= 0 || width <= 0 || kernelWidth <= 0 || kernelHeight <= 0) return;
  bool ones = true;
  const ptrdiff_t n = static_cast<ptrdiff_t>(kernelWidth) * kernelHeight;
  for (ptrdiff_t i = 0; i < n && ones; ++i) ones = mask[i] == 1;
  // Without scratch memory the general path gives the same result in place of the fast one.
  if (ones && morphRect<Isa, T, CN, Max>(height, width, inWidthStride, inData, kernelWidth,
                                         kernelHeight, outWidthStride, outData, border)) {
    return;
  }
  // A cross is its row arm folded with its column arm (for uint8, where the order of the
  // comparisons does not show); the general path again when scratch is short.
  if (sizeof(T) == 1 && kernelWidth == 3 && kernelHeight == 3 && !ones &&
      isCross(kernelWidth, kernelHeight, mask) &&
      cross3x3<Isa, T, CN, Max>(height, width, inWidthStride, inData, outWidthStride, outData,
                                border)) {
    return;
  }
  if (sizeof(T) == 1 && !ones && isCross(kernelWidth, kernelHeight, mask) &&
      separablePasses<Isa, T, CN, Max>(height, width, inWidthStride, inData, kernelWidth,
                                       kernelHeight, outWidthStride, outData, border, true)) {
    return;
  }
  morphGeneral<Isa, T, CN, Max>(height, width, inWidthStride, inData, kernelWidth, kernelHeight,
                                mask, outWidthStride, outData, border);
}

template <class Isa>
constexpr MorphVariant makeVariant(VariantRow row) {
  MorphVariant v{};
  v.name = row.name;
  v.flag = row.flag;
#define MORPH_TYPE(nm, T, CN, B)                       \
  v.morph##nm[0] = &morph<Isa, T, CN, false>;          \
  v.morph##nm[1] = &morph<Isa, T, CN, true>;           \
  v.rect##nm[0] = &morphRect<Isa, T, CN, false>;       \
  v.rect##nm[1] = &morphRect<Isa, T, CN, true>;        \
  v.general##nm[0] = &morphGeneral<Isa, T, CN, false>; \
  v.general##nm[1] = &morphGeneral<Isa, T, CN, true>;
#include "morph_types.inc"
#undef MORPH_TYPE
  return v;
}

}  // namespace morph_impl
}  // namespace
}  // namespace yew::cv::x86

#endif
