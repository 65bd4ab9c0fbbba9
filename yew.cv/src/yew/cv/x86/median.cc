// Median filter: each window of the extended image copied out and its middle rank selected;
// 8-bit images take sliding counts, and 3 x 3 windows a min/max network (filter_u8_impl.h).
#include <emmintrin.h>
#include <string.h>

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

// Wider 8-bit windows keep counts per extended column as well (each moves down a row per
// output row: one value leaves, one enters), so the window's 16 coarse counts slide along the
// row by adding one column's and taking another's, 16 lanes at once; of the fine counts only
// the 16 under the coarse bin holding the rank are brought up to the window, from the columns
// passed since that bin was last used. The rank is found as the sliding counts find it.
struct ColumnCounts {
  alignas(16) uint16_t coarse[16];
  alignas(16) uint16_t fine[256];
};

inline void addCounts(uint16_t *to, const uint16_t *add, const uint16_t *sub) {
  for (int i = 0; i < 16; i += 8) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(add + i));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(sub + i));
    __m128i *t = reinterpret_cast<__m128i *>(to + i);
    _mm_store_si128(t, _mm_sub_epi16(_mm_add_epi16(_mm_load_si128(t), a), b));
  }
}

// The first of 16 counts at which the running total reaches rank, and the total before it:
// the running totals formed 8 lanes at once and compared as unsigned (every count and total
// is at most 255 x 255), so no branch waits on the data.
inline int32_t rankBin(const uint16_t *counts, int32_t rank, int32_t *seen) {
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(counts));
  __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(counts + 8));
  a = _mm_add_epi16(a, _mm_slli_si128(a, 2));
  b = _mm_add_epi16(b, _mm_slli_si128(b, 2));
  a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
  b = _mm_add_epi16(b, _mm_slli_si128(b, 4));
  a = _mm_add_epi16(a, _mm_slli_si128(a, 8));
  b = _mm_add_epi16(b, _mm_slli_si128(b, 8));
  const __m128i top = _mm_shufflehi_epi16(a, 0xFF);
  b = _mm_add_epi16(b, _mm_unpackhi_epi64(top, top));
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000)), want = _mm_set1_epi16(int16_t(rank ^ 0x8000));
  const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(_mm_xor_si128(a, flip), want),
                                        _mm_cmplt_epi16(_mm_xor_si128(b, flip), want));
  // The totals rise, so the lanes below rank are the first ones.
  const int32_t bin = __builtin_ctz(~uint32_t(_mm_movemask_epi8(below)));
  alignas(16) uint16_t totals[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(totals), a);
  _mm_store_si128(reinterpret_cast<__m128i *>(totals + 8), b);
  *seen = bin > 0 ? totals[bin - 1] : 0;
  return bin;
}

template <int CN>
void medianRowsColumnCounts(const uint8_t *ext, size_t erow, int32_t h, int32_t w, int32_t k,
                            int32_t rank, int32_t ds, uint8_t *dst, ColumnCounts *cols) {
  const size_t ncols = erow;  // one set per extended column and channel
  memset(cols, 0, ncols * sizeof(ColumnCounts));
  auto move = [&](const uint8_t *row, int delta) {
    for (size_t i = 0; i < ncols; ++i) {
      const uint8_t v = row[i];
      cols[i].fine[v] = uint16_t(cols[i].fine[v] + delta);
      cols[i].coarse[v >> 4] = uint16_t(cols[i].coarse[v >> 4] + delta);
    }
  };
  for (int32_t i = 0; i + 1 < k; ++i) move(ext + size_t(i) * erow, 1);
  alignas(16) uint16_t zero[16] = {};
  ColumnCounts win;
  int32_t since[16];  // the window each fine bin was last brought up to (-k - 1: none)
  for (int32_t y = 0; y < h; ++y) {
    move(ext + size_t(y + k - 1) * erow, 1);
    if (y > 0) move(ext + size_t(y - 1) * erow, -1);
    uint8_t *d = dst + int64_t{y} * ds;
    for (int c = 0; c < CN; ++c) {
      const ColumnCounts *col = cols + c;  // column x of this channel: col[x * CN]
      memset(win.coarse, 0, sizeof win.coarse);
      for (int32_t x = 0; x < k; ++x) addCounts(win.coarse, col[size_t(x) * CN].coarse, zero);
      for (int b = 0; b < 16; ++b) since[b] = -k - 1;
      for (int32_t x = 0; x < w; ++x) {
        if (x > 0) {
          addCounts(win.coarse, col[size_t(x + k - 1) * CN].coarse, col[size_t(x - 1) * CN].coarse);
        }
        int32_t seen = 0;
        const int32_t b = rankBin(win.coarse, rank, &seen);
        uint16_t *fine = win.fine + 16 * b;
        if (x - since[b] >= k) {
          memset(fine, 0, 16 * sizeof(uint16_t));
          for (int32_t i = x; i < x + k; ++i) addCounts(fine, col[size_t(i) * CN].fine + 16 * b, zero);
        } else {
          for (int32_t i = since[b]; i < x; ++i) {
            addCounts(fine, col[size_t(i + k) * CN].fine + 16 * b, col[size_t(i) * CN].fine + 16 * b);
          }
        }
        since[b] = x;
        int32_t before = 0;
        d[x * CN + c] = uint8_t(16 * b + rankBin(fine, rank - seen, &before));
      }
    }
  }
}

// From this side on the column counts beat sliding whole columns.
constexpr int32_t kColumnCountsFrom = 5;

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
  // Counts fit 16 bits for windows up to 255 x 255; larger ones select.
  const bool column_counts = sizeof(T) == 1 && k >= kColumnCountsFrom && k <= 255;
  impl::Scratch<ColumnCounts> cols(column_counts ? erow : 0);
  if (column_counts && !cols) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  if constexpr (sizeof(T) == 1) {
    if (column_counts) {
      medianRowsColumnCounts<CN>(ext.get(), erow, h, w, k, rank, ds, dst, cols.get());
      return true;
    }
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
