// Border following on binary images: every outer and hole border of the non-zero regions, with
// every traced point, and a drawing kernel for the points found.
#ifndef YEW_CV_X86_CONTOURS_H
#define YEW_CV_X86_CONTOURS_H

#include <stdint.h>

#include <vector>

namespace yew::cv {

// A traced pixel: row and column, each already shifted by the caller's offset.
struct Point {
  int32_t y;
  int32_t x;
};

namespace x86 {

// Empties both lists, then appends one contour per border in the order the row-major scan meets
// its start pixel; hierarchy stays empty. mode and method are not read. Memory exhaustion
// throws std::bad_alloc (the lists then hold what was found so far).
void findContoursU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                      int32_t mode, int32_t method, std::vector<std::vector<Point>> &contours,
                      std::vector<std::vector<int32_t>> &hierarchy, int32_t offsetX,
                      int32_t offsetY);

// Stores value at every point (shifted by the offset) of contour contourIdx, or of all contours
// when it is negative; points outside height x width are skipped. Only thickness 1 draws.
void drawContoursU8C1(int32_t height, int32_t width, int32_t outWidthStride, uint8_t *outData,
                      const std::vector<std::vector<Point>> &contours, const void *hierarchy,
                      int32_t contourIdx, uint8_t value, int32_t thickness, int32_t offsetX,
                      int32_t offsetY);

}  // namespace x86
}  // namespace yew::cv

#endif
