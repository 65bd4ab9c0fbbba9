// Border following after Suzuki and Abe: a zero-framed label image, a clockwise search for the
// first neighbour and counterclockwise tracing. Without the hierarchy a label is only ever
// compared with 0 and 1 and by its sign, so it keeps just that class (0 background, 1 untraced
// foreground, kTraced for a border number, -kTraced for its negative) in one byte: no border
// count can wrap it, and the image is a quarter of 32-bit labels' size for the tracing's reads.
#include "yew/cv/x86/contours.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace yew::cv::x86 {
namespace {

constexpr int8_t kTraced = 2;  // every border number is 2 or more

}  // namespace

void findContoursU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                      int32_t, int32_t, std::vector<std::vector<Point>> &contours,
                      std::vector<std::vector<int32_t>> &hierarchy, int32_t offsetX,
                      int32_t offsetY) {
  contours.clear();
  hierarchy.clear();
  if (height <= 0 || width <= 0) return;
  const ptrdiff_t ls = static_cast<ptrdiff_t>(width) + 2;
  // Every label is written once: the zero frame, then the image.
  std::unique_ptr<int8_t[]> labels(
      new int8_t[static_cast<size_t>(height + 2ll) * static_cast<size_t>(ls)]);
  std::fill_n(labels.get(), ls, 0);
  std::fill_n(labels.get() + (height + 1) * ls, ls, 0);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t *row = inData + static_cast<ptrdiff_t>(i) * inWidthStride;
    int8_t *l = &labels[(i + 1) * ls];
    l[0] = l[width + 1] = 0;
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + j));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(l + j + 1), _mm_min_epu8(b, one));
    }
    for (; j < width; ++j) l[j + 1] = row[j] != 0;
  }
  // Neighbour steps, clockwise on the screen from straight up, and their row and column parts.
  const ptrdiff_t step[8] = {-ls, -ls + 1, 1, ls + 1, ls, ls - 1, -1, -ls - 1};
  static constexpr int32_t kRowStep[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  static constexpr int32_t kColumnStep[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  // Offsets wrap rather than overflow.
  const uint32_t ox = static_cast<uint32_t>(offsetX), oy = static_cast<uint32_t>(offsetY);
  auto point = [&](int32_t row, int32_t column) {
    return Point{static_cast<int32_t>(static_cast<uint32_t>(row) + oy),
                 static_cast<int32_t>(static_cast<uint32_t>(column) + ox)};
  };
  int8_t *f = labels.get();
  std::vector<Point> work;
  // A border can start only at a foreground pixel beside a background one in its row. Tracing
  // changes labels but never whether they are zero, so the candidates of a row, found from its
  // source bytes before the row is visited, stay the candidates while it is.
  const size_t words = (static_cast<size_t>(width) + 63) / 64;
  std::unique_ptr<uint64_t[]> fg(new uint64_t[words]), cand(new uint64_t[words]);
  auto findCandidates = [&](const uint8_t *src) {
    // Bit j of the row: pixel j is foreground (none past the row's end).
    for (size_t w = 0; w < words; ++w) {
      const int32_t j0 = static_cast<int32_t>(w * 64);
      uint64_t bits = 0;
      if (j0 + 64 <= width) {
        for (int k = 0; k < 4; ++k) {
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j0 + 16 * k));
          const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)));
          bits |= static_cast<uint64_t>(~zeros & 0xffffu) << (16 * k);
        }
      } else {
        for (int32_t j = j0; j < width; ++j) bits |= static_cast<uint64_t>(src[j] != 0) << (j - j0);
      }
      fg[w] = bits;
    }
    // Foreground whose left or right neighbour (the zero frame past either end) is background.
    for (size_t w = 0; w < words; ++w) {
      const uint64_t here = fg[w];
      const uint64_t left = here << 1 | (w ? fg[w - 1] >> 63 : 0);
      const uint64_t right = here >> 1 | (w + 1 < words ? fg[w + 1] << 63 : 0);
      cand[w] = here & ~(left & right);
    }
  };
  for (int32_t i = 0; i < height; ++i) {
    findCandidates(inData + static_cast<ptrdiff_t>(i) * inWidthStride);
    for (size_t w = 0; w < words; ++w) {
      for (uint64_t bits = cand[w]; bits; bits &= bits - 1) {
        const int32_t j = static_cast<int32_t>(w * 64) + __builtin_ctzll(bits);
        const ptrdiff_t start = (i + 1) * ls + j + 1;
        int first;
        if (f[start] == 1 && f[start - 1] == 0) {
          first = 6;
        } else if (f[start] >= 1 && f[start + 1] == 0) {
          first = 2;
        } else {
          continue;
        }
        int d1 = -1;
        for (int k = 0; k < 8; ++k) {
          const int d = (first + k) & 7;
          if (f[start + step[d]] != 0) {
            d1 = d;
            break;
          }
        }
        if (d1 < 0) {
          f[start] = -kTraced;
          contours.push_back({point(i, j)});
          continue;
        }
        const ptrdiff_t p1 = start + step[d1];
        ptrdiff_t p3 = start;
        int32_t row3 = i, column3 = j;
        int back = d1;  // direction from p3 to the previous pixel p2
        for (;;) {
          work.push_back(point(row3, column3));
          bool rightZero = false;
          int d4 = back;
          for (int k = 1; k <= 8; ++k) {
            const int d = (back - k) & 7;
            if (f[p3 + step[d]] != 0) {
              d4 = d;
              break;
            }
            if (d == 2) rightZero = true;
          }
          if (rightZero) {
            f[p3] = -kTraced;
          } else if (f[p3] == 1) {
            f[p3] = kTraced;
          }
          const ptrdiff_t p4 = p3 + step[d4];
          if (p4 == start && p3 == p1) break;
          back = (d4 + 4) & 7;
          p3 = p4;
          row3 += kRowStep[d4];
          column3 += kColumnStep[d4];
        }
        contours.push_back(work);
        work.clear();
      }
    }
  }
}

void drawContoursU8C1(int32_t height, int32_t width, int32_t outWidthStride, uint8_t *outData,
                      const std::vector<std::vector<Point>> &contours, const void *,
                      int32_t contourIdx, uint8_t value, int32_t thickness, int32_t offsetX,
                      int32_t offsetY) {
  if (thickness != 1) return;
  if (contourIdx >= 0 && static_cast<size_t>(contourIdx) >= contours.size()) return;
  const size_t begin = contourIdx < 0 ? 0 : static_cast<size_t>(contourIdx);
  const size_t end = contourIdx < 0 ? contours.size() : begin + 1;
  for (size_t c = begin; c < end; ++c) {
    for (const Point &p : contours[c]) {
      const int64_t y = static_cast<int64_t>(p.y) + offsetY;
      const int64_t x = static_cast<int64_t>(p.x) + offsetX;
      if (y < 0 || y >= height || x < 0 || x >= width) continue;
      outData[y * outWidthStride + x] = value;
    }
  }
}

}  // namespace yew::cv::x86
