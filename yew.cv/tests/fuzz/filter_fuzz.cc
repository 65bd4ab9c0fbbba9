// Tiny images, big kernels and every border code (valid or not) through pad and the filters:
// nothing may read or write outside the images. The header bytes pick the call; the rest are
// pixels.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "yew/cv/x86/filter.h"

namespace k = yew::cv::x86;

// Eight header bytes are required, and whatever follows them is repeated to fill the source. The
// buffers are sized to the exact element count, so an access one past the end leaves the
// allocation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  const int op = data[0] % 7;
  static const int kChannels[] = {1, 3, 4};
  const int cn = kChannels[data[1] % 3];
  const int h = 1 + data[2] % 9, w = 1 + data[3] % 12;
  const int ks = data[4] % 40;  // kernel side, or the pad margin
  const int mode = data[5] % 6;  // 0..5: 3 and 5 are not border modes
  const int pad = data[6] % 5;   // stride padding
  const uint8_t flags = data[7];
  const int stride = w * cn + pad;
  std::vector<uint8_t> src(size_t(h) * stride);
  const size_t body = size - 8;
  // A bare header has no body, and the modulo would divide by zero, so the image is then all
  // zeros.
  for (size_t i = 0; i < src.size(); ++i) src[i] = body ? data[8 + i % body] : 0;
  // The float image holds the same values as the byte image, so both element types run on the same
  // picture.
  std::vector<float> fsrc(src.begin(), src.end());
  std::vector<uint8_t> dst(src.size());
  std::vector<float> fdst(src.size());
  switch (op) {
    case 0: {
      // The output is never smaller than the source: it grows by 0 to 39 rows and, independently,
      // 0 to 39 columns. It is packed, with a stride of ow * cn.
      const int oh = h + ks, ow = w + (flags % 40);
      std::vector<uint8_t> out(size_t(oh) * ow * cn);
      auto f = cn == 1 ? k::padU8C1 : cn == 3 ? k::padU8C3 : k::padU8C4;
      f(h, w, stride, src.data(), oh, ow, ow * cn, out.data(), mode, flags);
      std::vector<float> fout(out.size());
      auto g = cn == 1 ? k::padF32C1 : cn == 3 ? k::padF32C3 : k::padF32C4;
      g(h, w, stride, fsrc.data(), oh, ow, ow * cn, fout.data(), mode, 0);
      break;
    }
    case 1: {
      auto f = cn == 1 ? k::boxFilterU8C1 : cn == 3 ? k::boxFilterU8C3 : k::boxFilterU8C4;
      // Window sides run from 1 to 40 while the image is at most 9 by 12, so a window can overhang
      // both opposite edges at once.
      f(h, w, stride, src.data(), 1 + ks, 1 + flags % 40, flags & 1, stride, dst.data(), mode);
      auto g = cn == 1 ? k::boxFilterF32C1 : cn == 3 ? k::boxFilterF32C3 : k::boxFilterF32C4;
      g(h, w, stride, fsrc.data(), 1 + ks, 1 + flags % 40, flags & 1, stride, fdst.data(), mode);
      break;
    }
    case 2: {
      auto f = cn == 1 ? k::gaussianBlurU8C1 : cn == 3 ? k::gaussianBlurU8C3 : k::gaussianBlurU8C4;
      // Sigma goes from -1 (flags % 32 = 0) through 0 (4) to 6.75 (31), so non-positive values are
      // covered. The kernel side may also be zero or even.
      f(h, w, stride, src.data(), ks, (flags % 32) * 0.25f - 1, stride, dst.data(), mode);
      break;
    }
    case 3: {
      auto g = cn == 1 ? k::gaussianBlurF32C1 : cn == 3 ? k::gaussianBlurF32C3 : k::gaussianBlurF32C4;
      g(h, w, stride, fsrc.data(), ks % 12, (flags % 32) * 0.25f - 1, stride, fdst.data());
      break;
    }
    case 4: {
      auto f = cn == 1 ? k::medianFilterU8C1 : cn == 3 ? k::medianFilterU8C3 : k::medianFilterU8C4;
      // Sides from 0 to 15 go in unfiltered, even ones and zero included.
      f(h, w, stride, src.data(), stride, dst.data(), ks % 16, mode);
      break;
    }
    case 5: {
      auto g = cn == 1 ? k::medianFilterF32C1 : cn == 3 ? k::medianFilterF32C3 : k::medianFilterF32C4;
      g(h, w, stride, fsrc.data(), stride, fdst.data(), ks % 16, mode);
      break;
    }
    default: {
      // Gray only; the front end admits blocks 2..15 and odd Gaussian blocks.
      const int method = flags & 1, block = 2 + ks % 14;
      // An even block with method 1 lies outside what the front end lets through, so the input is
      // dropped instead of being passed on.
      if (method == 1 && block % 2 == 0) break;
      // The gray plane has its own stride of w + pad, since stride above counts cn values per
      // pixel.
      std::vector<uint8_t> gray(size_t(h) * (w + pad)), out(gray.size());
      for (size_t i = 0; i < gray.size(); ++i) gray[i] = src[i % src.size()];
      // The two fractional arguments span -20.5 to 106.5 and -4.3 to 3.7, so negative values occur
      // in both. All the choices share the bits of flags and are not independent.
      k::adaptiveThreshold(h, w, w + pad, gray.data(), w + pad, out.data(),
                           (flags >> 1) - 20.5, method, (flags >> 2) & 1, block,
                           (flags % 9) - 4.3, mode);
      break;
    }
  }
  return 0;
}
