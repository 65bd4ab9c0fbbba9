// Border following after Suzuki and Abe: a zero-framed label image, a clockwise search for the
// first neighbour and counterclockwise tracing. Labels are 32-bit: border numbers of a noisy
// image pass 32,767, and wrapped numbers would let traces mistake one border for another.
#include "yew/cv/x86/contours.h"

#include <cstddef>

namespace yew::cv::x86 {

void findContoursU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                      int32_t, int32_t, std::vector<std::vector<Point>> &contours,
                      std::vector<std::vector<int32_t>> &hierarchy, int32_t offsetX,
                      int32_t offsetY) {
  contours.clear();
  hierarchy.clear();
  if (height <= 0 || width <= 0) return;
  const ptrdiff_t ls = static_cast<ptrdiff_t>(width) + 2;
  std::vector<int32_t> labels(static_cast<size_t>(height + 2ll) * static_cast<size_t>(ls), 0);
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t *row = inData + static_cast<ptrdiff_t>(i) * inWidthStride;
    int32_t *l = &labels[(i + 1) * ls + 1];
    for (int32_t j = 0; j < width; ++j) l[j] = row[j] != 0;
  }
  // Neighbour steps, clockwise on the screen from straight up.
  const ptrdiff_t step[8] = {-ls, -ls + 1, 1, ls + 1, ls, ls - 1, -1, -ls - 1};
  const uint32_t ox = static_cast<uint32_t>(offsetX), oy = static_cast<uint32_t>(offsetY);
  auto point = [&](ptrdiff_t p) {
    // Offsets wrap rather than overflow.
    return Point{static_cast<int32_t>(static_cast<uint32_t>(p / ls - 1) + oy),
                 static_cast<int32_t>(static_cast<uint32_t>(p % ls - 1) + ox)};
  };
  int32_t *f = labels.data();
  int32_t nbd = 1;
  std::vector<Point> work;
  for (int32_t i = 0; i < height; ++i) {
    for (int32_t j = 0; j < width; ++j) {
      const ptrdiff_t start = (i + 1) * ls + j + 1;
      int first;
      if (f[start] == 1 && f[start - 1] == 0) {
        first = 6;
      } else if (f[start] >= 1 && f[start + 1] == 0) {
        first = 2;
      } else {
        continue;
      }
      ++nbd;
      int d1 = -1;
      for (int k = 0; k < 8; ++k) {
        const int d = (first + k) & 7;
        if (f[start + step[d]] != 0) {
          d1 = d;
          break;
        }
      }
      if (d1 < 0) {
        f[start] = -nbd;
        contours.push_back({point(start)});
        continue;
      }
      const ptrdiff_t p1 = start + step[d1];
      ptrdiff_t p3 = start;
      int back = d1;  // direction from p3 to the previous pixel p2
      for (;;) {
        work.push_back(point(p3));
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
          f[p3] = -nbd;
        } else if (f[p3] == 1) {
          f[p3] = nbd;
        }
        const ptrdiff_t p4 = p3 + step[d4];
        if (p4 == start && p3 == p1) break;
        back = (d4 + 4) & 7;
        p3 = p4;
      }
      contours.push_back(work);
      work.clear();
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
