// Median filter: each window of the extended image copied out and its middle rank selected;
// 8-bit images take sliding counts, and 3 x 3 windows a min/max network (filter_u8_impl.h).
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
      return filterU8Variant().median3[CN == 1 ? 0 : CN == 3 ? 1 : 2](h, w, ss, src, ds, dst, mode);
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
