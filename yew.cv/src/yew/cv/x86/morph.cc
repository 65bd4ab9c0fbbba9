// Dilation and erosion: one body for both operations, both element types and all channel
// counts. Vectors are SSE2 (baseline x86-64), so there is a single build.
#include "yew/cv/x86/morph.h"

#include <emmintrin.h>

#include <cfloat>
#include <cstddef>
#include <new>
#include <vector>

namespace yew::cv::x86 {
namespace {

template <typename T>
struct Vec;

template <>
struct Vec<uint8_t> {
  using V = __m128i;
  static constexpr int kLanes = 16;
  static V load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void store(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
  }
};

template <>
struct Vec<float> {
  using V = __m128;
  static constexpr int kLanes = 4;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float v) { return _mm_set1_ps(v); }
  // Operand order matches op() below: the new sample replaces the value only when it is
  // strictly greater (smaller).
  template <bool Max>
  static V op(V a, V b) {
    return Max ? _mm_max_ps(b, a) : _mm_min_ps(b, a);
  }
};

template <bool Max, typename T>
inline T op(T value, T sample) {
  return Max ? (sample > value ? sample : value) : (sample < value ? sample : value);
}

template <typename T, bool Max>
constexpr T startValue() {
  if constexpr (sizeof(T) == 1) {
    return Max ? T(0) : T(255);
  } else {
    return Max ? -FLT_MAX : FLT_MAX;
  }
}

template <typename T>
inline T borderOf(int32_t v) {
  return static_cast<T>(v & 0xff);
}
template <typename T>
inline T borderOf(float v) {
  return v;
}

}  // namespace

template <typename T, int CN, bool Max>
void morphGeneral(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                  int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
                  int32_t outWidthStride, T *outData, T border) {
  using VT = Vec<T>;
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
    for (; e + VT::kLanes <= eEnd; e += VT::kLanes) {
      typename VT::V v = vbase;
      for (const RowTap &t : inside) v = VT::template op<Max>(v, VT::load(t.row + e + t.dx * CN));
      VT::store(out + e, v);
    }
    for (; e < eEnd; ++e) {
      T v = base;
      for (const RowTap &t : inside) v = op<Max>(v, t.row[e + t.dx * CN]);
      out[e] = v;
    }
    for (ptrdiff_t x = xHi; x < width; ++x) scalarPixel(x);
  }
}

template <typename T, int CN, bool Max>
bool morphRect(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
               int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
               T border) {
  using VT = Vec<T>;
  using V = typename VT::V;
  constexpr T kStart = startValue<T, Max>();
  const ptrdiff_t rowLen = static_cast<ptrdiff_t>(width) * CN;
  T *scratch = new (std::nothrow) T[static_cast<size_t>(height) * inWidthStride];
  if (!scratch) return false;
  // Horizontal pass. Elements whose window leaves the row (on either side, which for rows
  // narrower than the kernel can be both) fold in the border value one by one.
  const ptrdiff_t left = static_cast<ptrdiff_t>(kernelWidth / 2) * CN;
  const ptrdiff_t right = static_cast<ptrdiff_t>(kernelWidth - 1 - kernelWidth / 2) * CN;
  auto edgeElement = [&](const T *src, ptrdiff_t e) {
    T v = (e - left < 0 || e + right >= rowLen) ? border : kStart;
    for (ptrdiff_t i = e - left; i <= e + right; i += CN) {
      if (i >= 0 && i < rowLen) v = op<Max>(v, src[i]);
    }
    return v;
  };
  for (int32_t y = 0; y < height; ++y) {
    const T *src = inData + static_cast<ptrdiff_t>(y) * inWidthStride;
    T *dst = scratch + static_cast<ptrdiff_t>(y) * inWidthStride;
    const ptrdiff_t midEnd = rowLen - right;  // first element whose window leaves the right
    ptrdiff_t e = 0;
    for (; e < left && e < rowLen; ++e) dst[e] = edgeElement(src, e);
    for (; e + VT::kLanes <= midEnd; e += VT::kLanes) {
      const T *p = src + e - left;
      V v = VT::load(p);
      for (ptrdiff_t i = CN; i <= left + right; i += CN) v = VT::template op<Max>(v, VT::load(p + i));
      VT::store(dst + e, v);
    }
    for (; e < rowLen; ++e) dst[e] = edgeElement(src, e);
  }
  // Vertical pass.
  const int32_t up = kernelHeight / 2;
  for (int32_t y = 0; y < height; ++y) {
    const ptrdiff_t first = static_cast<ptrdiff_t>(y) - up;
    const ptrdiff_t end = first + kernelHeight;
    const ptrdiff_t lo = first < 0 ? 0 : first;
    const ptrdiff_t hi = (end > height ? height : end) - 1;
    const bool outside = first < 0 || end > height;
    const T start = outside ? border : kStart;
    const T *rows = scratch + lo * inWidthStride;
    T *out = outData + static_cast<ptrdiff_t>(y) * outWidthStride;
    ptrdiff_t e = 0;
    const V vstart = VT::set1(start);
    for (; e + VT::kLanes <= rowLen; e += VT::kLanes) {
      V v = vstart;
      for (ptrdiff_t r = 0; r <= hi - lo; ++r) {
        v = VT::template op<Max>(v, VT::load(rows + r * inWidthStride + e));
      }
      VT::store(out + e, v);
    }
    for (; e < rowLen; ++e) {
      T v = start;
      for (ptrdiff_t r = 0; r <= hi - lo; ++r) v = op<Max>(v, rows[r * inWidthStride + e]);
      out[e] = v;
    }
  }
  delete[] scratch;
  return true;
}

namespace {

template <typename T, int CN, bool Max>
void morph(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
           int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
           int32_t outWidthStride, T *outData, T border) {
  if (height <= 0 || width <= 0 || kernelWidth <= 0 || kernelHeight <= 0) return;
  bool ones = true;
  const ptrdiff_t n = static_cast<ptrdiff_t>(kernelWidth) * kernelHeight;
  for (ptrdiff_t i = 0; i < n && ones; ++i) ones = mask[i] == 1;
  // Without scratch memory the general path gives the same result in place of the fast one.
  if (ones && morphRect<T, CN, Max>(height, width, inWidthStride, inData, kernelWidth,
                                    kernelHeight, outWidthStride, outData, border)) {
    return;
  }
  morphGeneral<T, CN, Max>(height, width, inWidthStride, inData, kernelWidth, kernelHeight, mask,
                           outWidthStride, outData, border);
}

}  // namespace

#define MORPH_TYPE(name, T, CN, B)                                                             \
  template void morphGeneral<T, CN, true>(int32_t, int32_t, int32_t, const T *, int32_t,       \
                                          int32_t, const uint8_t *, int32_t, T *, T);          \
  template void morphGeneral<T, CN, false>(int32_t, int32_t, int32_t, const T *, int32_t,      \
                                           int32_t, const uint8_t *, int32_t, T *, T);         \
  template bool morphRect<T, CN, true>(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, \
                                       int32_t, T *, T);                                       \
  template bool morphRect<T, CN, false>(int32_t, int32_t, int32_t, const T *, int32_t,         \
                                        int32_t, int32_t, T *, T);                             \
  void dilate##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,     \
                    int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,           \
                    int32_t outWidthStride, T *outData, int32_t, B borderValue) {             \
    morph<T, CN, true>(height, width, inWidthStride, inData, kernelWidth, kernelHeight, mask,  \
                       outWidthStride, outData, borderOf<T>(borderValue));                     \
  }                                                                                            \
  void erode##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,      \
                   int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,            \
                   int32_t outWidthStride, T *outData, int32_t, B borderValue) {              \
    morph<T, CN, false>(height, width, inWidthStride, inData, kernelWidth, kernelHeight, mask, \
                        outWidthStride, outData, borderOf<T>(borderValue));                    \
  }
#include "morph_types.inc"
#undef MORPH_TYPE

}  // namespace yew::cv::x86
