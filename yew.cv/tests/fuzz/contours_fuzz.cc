// The contour finder on binary images of any size the input describes: byte 0 the height, byte 1
// the width, byte 2 the row padding, the rest the pixels (repeated to fill). Every traced point
// must lie in the image and follow its predecessor as an 8-neighbour.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yew/cv/x86/contours.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const int32_t h = 1 + data[0] % 96, w = 1 + data[1] % 96, stride = w + data[2] % 8;
  std::vector<uint8_t> img(static_cast<size_t>(h) * stride);
  for (size_t i = 0; i < img.size(); ++i) img[i] = data[3 + i % (size - 3)] & 1;
  std::vector<std::vector<yew::cv::Point>> contours;
  std::vector<std::vector<int32_t>> hierarchy;
  yew::cv::x86::findContoursU8C1(h, w, stride, img.data(), 0, 0, contours, hierarchy, 0, 0);
  for (const auto &c : contours) {
    if (c.empty()) std::abort();
    for (size_t k = 0; k < c.size(); ++k) {
      const auto &p = c[k];
      if (p.y < 0 || p.y >= h || p.x < 0 || p.x >= w || !img[p.y * stride + p.x]) std::abort();
      const auto &q = c[(k + 1) % c.size()];
      if (c.size() > 1 && (std::abs(p.y - q.y) > 1 || std::abs(p.x - q.x) > 1)) std::abort();
    }
  }
  std::vector<uint8_t> canvas(img.size());
  yew::cv::x86::drawContoursU8C1(h, w, stride, canvas.data(), contours, nullptr, -1, 1, 1,
                                 data[0] % 5 - 2, data[1] % 5 - 2);
  return 0;
}
