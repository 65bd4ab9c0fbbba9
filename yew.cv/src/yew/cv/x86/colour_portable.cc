// The YUV to RGB family for baseline x86-64: the pixel equations alone.
#include "colour_impl.h"

namespace yew::cv::x86 {
namespace {

template <int Layout, int Bgr, int CN>
struct Portable {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {
    cimpl::yuvToRgbPortable<Layout, Bgr, CN>(h, w, ys, y, us, u, vs, v, os, out);
  }
};

}  // namespace

const ColourVariant kColour_portable = cimpl::makeColourVariant<Portable>(kColourRow_portable);

}  // namespace yew::cv::x86
