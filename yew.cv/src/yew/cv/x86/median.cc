// Median filter: each window of the extended image copied out and its middle rank selected.
#include <emmintrin.h>

#include <algorithm>

#include "filter.h"
#include "filter_rows.h"
#include "filter_scratch.h"

namespace yew::cv::x86 {
namespace {

// Partition around the first element until the pivot lands on the rank.
template <typename T>
T selectRank(T *a, int32_t n, int32_t rank) {
  int32_t lo = 0, hi = n - 1;
  const int32_t want = rank - 1;
  for (;;) {
    const T pivot = a[lo];
    int32_t i = lo, j = hi + 1;
    for (;;) {
      while (++i <= hi && a[i] < pivot) {
      }
      while (a[--j] > pivot) {
      }
      if (i >= j) break;
      const T t = a[i];
      a[i] = a[j];
      a[j] = t;
    }
    a[lo] = a[j];
    a[j] = pivot;
    if (j == want) return pivot;
    // The pivot is in its place: the rank lies wholly on one side of it.
    if (j < want) {
      lo = j + 1;
    } else {
      hi = j - 1;
    }
  }
}

// 8-bit windows keep per-channel counts that slide along the row: one column leaves and one
// enters per step, and the rank is found through 16 coarse counts, then 16 fine ones. The
// element found is the same one the selection finds.
template <int CN>
void medianRowsU8(const uint8_t *ext, size_t erow, int32_t h, int32_t w, int32_t k, int32_t rank,
                  int32_t ds, uint8_t *dst) {
  for (int32_t y = 0; y < h; ++y) {
    uint16_t fine[CN][256] = {};
    uint16_t coarse[CN][16] = {};
    const uint8_t *top = ext + size_t(y) * erow;
    auto column = [&](int32_t x, int delta) {
      const uint8_t *e = top + size_t(x) * CN;
      for (int32_t i = 0; i < k; ++i, e += erow) {
        for (int c = 0; c < CN; ++c) {
          fine[c][e[c]] = uint16_t(fine[c][e[c]] + delta);
          coarse[c][e[c] >> 4] = uint16_t(coarse[c][e[c] >> 4] + delta);
        }
      }
    };
    for (int32_t x = 0; x < k; ++x) column(x, 1);
    uint8_t *d = dst + int64_t{y} * ds;
    for (int32_t x = 0; x < w; ++x) {
      if (x > 0) {
        column(x - 1, -1);
        column(x + k - 1, 1);
      }
      for (int c = 0; c < CN; ++c) {
        int32_t seen = 0, b = 0;
        while (seen + coarse[c][b] < rank) seen += coarse[c][b++];
        int32_t v = b << 4;
        while (seen + fine[c][v] < rank) seen += fine[c][v++];
        d[x * CN + c] = uint8_t(v);
      }
    }
  }
}

// 3 x 3 windows: each column's three values sorted into low, middle and high; the median of
// the nine is then the median of (largest low, middle of the middles, smallest high). Exact,
// so it is the same element the selection finds. 16 elements per step, then one at a time.
inline __m128i median3(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
}
inline uint8_t median3(uint8_t a, uint8_t b, uint8_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

template <int CN>
bool median3x3U8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ds, uint8_t *dst,
                 int32_t mode) {
  const impl::ExtendedRows<uint8_t> ext(h, w, CN, ss, src, 1, 1, mode);
  const size_t erow = size_t(w + 2) * CN, row = size_t(w) * CN;
  const size_t stride = (erow + 15) & ~size_t{15};
  // Three extended rows in turn, then the sorted columns.
  impl::Scratch<uint8_t> buf(6 * stride);
  if (!ext.ok() || !buf) return false;
  memset(buf.get(), 0, 6 * stride);
  uint8_t *ring[3] = {buf.get(), buf.get() + stride, buf.get() + 2 * stride};
  uint8_t *lo = buf.get() + 3 * stride, *mid = lo + stride, *hi = mid + stride;
  ext.fill(0, ring[0]);
  ext.fill(1, ring[1]);
  for (int32_t y = 0; y < h; ++y) {
    ext.fill(y + 2, ring[(y + 2) % 3]);
    const uint8_t *a = ring[y % 3], *b = ring[(y + 1) % 3], *c = ring[(y + 2) % 3];
    for (size_t j = 0; j < stride; j += 16) {
      const __m128i va = _mm_load_si128(reinterpret_cast<const __m128i *>(a + j));
      const __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i *>(b + j));
      const __m128i vc = _mm_load_si128(reinterpret_cast<const __m128i *>(c + j));
      const __m128i t = _mm_min_epu8(va, vb), u = _mm_max_epu8(va, vb);
      const __m128i v = _mm_min_epu8(u, vc);
      _mm_store_si128(reinterpret_cast<__m128i *>(hi + j), _mm_max_epu8(u, vc));
      _mm_store_si128(reinterpret_cast<__m128i *>(lo + j), _mm_min_epu8(t, v));
      _mm_store_si128(reinterpret_cast<__m128i *>(mid + j), _mm_max_epu8(t, v));
    }
    uint8_t *d = dst + int64_t{y} * ds;
    auto at = [](const uint8_t *p, size_t j) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    };
    size_t j = 0;
    for (; j + 16 <= row; j += 16) {
      const __m128i l = _mm_max_epu8(_mm_max_epu8(at(lo, j), at(lo, j + CN)), at(lo, j + 2 * CN));
      const __m128i g = _mm_min_epu8(_mm_min_epu8(at(hi, j), at(hi, j + CN)), at(hi, j + 2 * CN));
      const __m128i m = median3(at(mid, j), at(mid, j + CN), at(mid, j + 2 * CN));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), median3(l, m, g));
    }
    for (; j < row; ++j) {
      const uint8_t l = std::max(std::max(lo[j], lo[j + CN]), lo[j + 2 * CN]);
      const uint8_t g = std::min(std::min(hi[j], hi[j + CN]), hi[j + 2 * CN]);
      d[j] = median3(l, median3(mid[j], mid[j + CN], mid[j + 2 * CN]), g);
    }
  }
  return true;
}

template <typename T, int CN>
bool median(int32_t h, int32_t w, int32_t ss, const T *src, int32_t ds, T *dst, int32_t k,
            int32_t mode) {
  if (k < 1) return true;
  PadKernel<T> pad;
  if constexpr (sizeof(T) == 1) {
    pad = padKernelU8(CN, mode);
  } else {
    pad = padKernelF32(CN, mode);
  }
  if (!pad) return true;
  if constexpr (sizeof(T) == 1) {
    if (k == 3 && !impl::overlaps(src, ss, dst, ds, h, size_t(w) * CN, 1)) {
      return median3x3U8<CN>(h, w, ss, src, ds, dst, mode);
    }
  }
  const int32_t r = k / 2, eh = h + 2 * r, ew = w + 2 * r;
  const size_t erow = size_t(ew) * CN;
  const int32_t n = k * k, rank = n / 2 + 1;
  impl::Scratch<T> ext(size_t(eh) * erow);
  impl::Scratch<T> window{size_t(n)};
  if (!ext || !window) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  if constexpr (sizeof(T) == 1) {
    // Counts fit 16 bits for windows up to 255 x 255; larger ones select.
    if (k <= 255) {
      medianRowsU8<CN>(ext.get(), erow, h, w, k, rank, ds, dst);
      return true;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    T *d = dst + int64_t{y} * ds;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < CN; ++c) {
        int32_t m = 0;
        for (int32_t i = 0; i < k; ++i) {
          const T *e = ext.get() + size_t(y + i) * erow + size_t(x) * CN + c;
          for (int32_t j = 0; j < k; ++j) window[m++] = e[size_t(j) * CN];
        }
        d[x * CN + c] = selectRank(window.get(), n, rank);
      }
    }
  }
  return true;
}

}  // namespace

uint8_t selectKth(uint8_t *a, int32_t n, int32_t r) { return selectRank(a, n, r); }
float selectKth(float *a, int32_t n, int32_t r) { return selectRank(a, n, r); }

#define MEDIAN_ENTRY(CN)                                                                    \
  bool medianFilterU8C##CN(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ds, \
                           uint8_t *dst, int32_t k, int32_t mode) {                         \
    return median<uint8_t, CN>(h, w, ss, src, ds, dst, k, mode);                            \
  }                                                                                         \
  bool medianFilterF32C##CN(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ds,  \
                            float *dst, int32_t k, int32_t mode) {                          \
    return median<float, CN>(h, w, ss, src, ds, dst, k, mode);                              \
  }
MEDIAN_ENTRY(1)
MEDIAN_ENTRY(3)
MEDIAN_ENTRY(4)
#undef MEDIAN_ENTRY

}  // namespace yew::cv::x86
