// The references declared in filter_reference.h.
#include "filter_reference.h"

#include <math.h>

#include <algorithm>

#include "yew/cv/x86/filter.h"

namespace yew_cv_ref {

namespace k = yew::cv::x86;

// Window sums straight from the border rule, rounded as the kernel rounds.
cv::Mat boxReference(Img<uint8_t> &src, int kw, int kh, bool norm, int mode) {
  cv::Mat out(src.h, src.w, CV_8UC(src.cn));
  // The division runs in double and is narrowed once, so a 3 x 3 window gets the float nearest
  // 1/9. A normalised 1 x 1 window gives exactly 1 and takes the unscaled path below.
  const float scale = norm ? static_cast<float>(1.0 / (double(kw) * kh)) : 1.f;
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      for (int c = 0; c < src.cn; ++c) {
        int s = 0;
        for (int dy = 0; dy < kh; ++dy) {
          for (int dx = 0; dx < kw; ++dx) {
            // The anchor is k / 2, so a side of 3 covers x - 1 to x + 1 and an even side of 4
            // covers x - 2 to x + 1.
            const int sy = y - kh / 2 + dy, sx = x - kw / 2 + dx;
            // Skipping a sample adds zero but leaves the divisor at kw * kh. At the corner of an
            // image of nines, a normalised 3 x 3 window sums four pixels to 36 and yields 4.
            if (mode == k::kBorderConstant && (sy < 0 || sy >= src.h || sx < 0 || sx >= src.w))
              continue;
            s += src.at(k::borderIndex(sy, src.h, mode), k::borderIndex(sx, src.w, mode), c);
          }
        }
        // In the default rounding mode nearbyintf sends ties to even: a sum of 5 over two pixels
        // is 2.5 and becomes 2. Unscaled sums are whole already and only meet the clamp to 255.
        const float v = scale != 1.f ? nearbyintf(float(s) * scale) : float(s);
        out.ptr(y)[x * src.cn + c] = static_cast<uint8_t>(std::min(std::max(v, 0.f), 255.f));
      }
    }
  }
  return out;
}

// The 8-bit engine written out: truncated taps, integer rows, folded float columns.
cv::Mat gaussU8Reference(Img<uint8_t> &src, int n, float sigma, int mode) {
  const std::vector<float> c = k::getGaussianKernel(n, sigma);
  std::vector<int> tap(n);
  std::vector<float> wt(n);
  for (int i = 0; i < n; ++i) {
    // Row taps are in 1/256 units and truncated, so they may add up to less than 256. The column
    // weight divides by 65536 to undo the scale of both passes. Coefficients 0.25, 0.5, 0.25 give
    // taps 64, 128, 64; a flat 100 makes row sums of 25600, and the columns bring back 50 + 50 =
    // 100.
    tap[i] = int(c[i] * 256.f);
    wt[i] = float(tap[i] / 65536.0);
  }
  // n has to be odd: the column loop reads wt[r + d] up to index 2r, which is the last tap only
  // then.
  const int r = n / 2;
  auto pix = [&](int y, int x, int ch) -> int {
    if (mode == k::kBorderConstant && (y < 0 || y >= src.h || x < 0 || x >= src.w)) return 0;
    return src.at(k::borderIndex(y, src.h, mode), k::borderIndex(x, src.w, mode), ch);
  };
  auto rowv = [&](int y, int x, int ch) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += tap[i] * pix(y, x - r + i, ch);
    return s;
  };
  cv::Mat out(src.h, src.w, CV_8UC(src.cn));
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      for (int ch = 0; ch < src.cn; ++ch) {
        float acc = float(rowv(y, x, ch)) * wt[r];
        // Opposite rows are added as integers and multiplied once, which relies on symmetric taps.
        // Going from the centre outwards fixes the order of the float roundings, so reordering can
        // change a result.
        for (int d = 1; d <= r; ++d)
          acc = acc + float(rowv(y - d, x, ch) + rowv(y + d, x, ch)) * wt[r + d];
        out.ptr(y)[x * src.cn + ch] = uint8_t(std::min(std::max(nearbyintf(acc), 0.f), 255.f));
      }
    }
  }
  return out;
}

// The float engine written out per path.
cv::Mat gaussF32Reference(Img<float> &src, int ksize, float sigma) {
  // A sigma that is zero, negative or NaN fails the comparison and is passed on as 0, here and to
  // the kernel builder.
  const int n = k::gaussianKernelSize(ksize, sigma > 0 ? sigma : 0, 4);
  const std::vector<float> c = k::getGaussianKernel(n, sigma > 0 ? sigma : 0);
  const int mode = k::kBorderReflect101;
  auto p = [&](int y, int x, int ch) {
    return src.at(k::borderIndex(y, src.h, mode), k::borderIndex(x, src.w, mode), ch);
  };
  cv::Mat out(src.h, src.w, CV_32FC(src.cn));
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      for (int ch = 0; ch < src.cn; ++ch) {
        float v;
        // The path follows the requested ksize, not n. Float addition is not associative, so the
        // grouping in each path is part of the expected result and must not be simplified.
        if (ksize == 2 || ksize == 3) {
          auto hv = [&](int yy) {
            return (p(yy, x - 1, ch) + p(yy, x + 1, ch)) * c[0] + p(yy, x, ch) * c[1];
          };
          v = (hv(y - 1) + hv(y + 1)) * c[0] + hv(y) * c[1];
        } else if (ksize == 4 || ksize == 5) {
          auto hv = [&](int yy) {
            return (p(yy, x - 2, ch) + p(yy, x + 2, ch)) * c[0] +
                   (p(yy, x - 1, ch) + p(yy, x + 1, ch)) * c[1] + p(yy, x, ch) * c[2];
          };
          // The rows one step away are added before those two steps away, the reverse of the order
          // inside hv.
          v = (hv(y - 1) + hv(y + 1)) * c[1] + (hv(y - 2) + hv(y + 2)) * c[0] + hv(y) * c[2];
        } else {
          // Every other ksize sums a row left to right without folding, then folds the columns
          // from the centre outwards.
          const int r = n / 2;
          auto hv = [&](int yy) {
            float s = 0;
            for (int i = 0; i < n; ++i) s = s + c[i] * p(yy, x - r + i, ch);
            return s;
          };
          v = hv(y) * c[r];
          for (int d = 1; d <= r; ++d) v = v + (hv(y - d) + hv(y + d)) * c[r + d];
        }
        out.ptr<float>(y)[x * src.cn + ch] = v;
      }
    }
  }
  return out;
}

// The k x k median from the border rule.
cv::Mat medianReference(Img<uint8_t> &src, int ks, int mode) {
  cv::Mat out(src.h, src.w, CV_8UC(src.cn));
  // Raw pointers and no push_back: the callers' own (unoptimised) copies of the vector
  // iterators' sort would otherwise be the ones linked.
  std::vector<uint8_t> win(size_t(ks) * ks);
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      for (int c = 0; c < src.cn; ++c) {
        size_t n = 0;
        // The minus binds first, so -ks / 2 truncates towards zero: 3 gives offsets -1 to 1 and 4
        // gives -2 to 1. Either way ks offsets result, which fills win exactly.
        for (int dy = -ks / 2; dy < ks - ks / 2; ++dy) {
          for (int dx = -ks / 2; dx < ks - ks / 2; ++dx) {
            const int sy = y + dy, sx = x + dx;
            const bool outside = sy < 0 || sy >= src.h || sx < 0 || sx >= src.w;
            // Outside pixels count as zeros here and stay in the sample. At a corner a 3 x 3
            // window has five of them among nine values, so the median is 0.
            win[n++] =
                mode == k::kBorderConstant && outside
                    ? 0
                    : src.at(k::borderIndex(sy, src.h, mode), k::borderIndex(sx, src.w, mode), c);
          }
        }
        std::sort(win.data(), win.data() + n);
        // With an even count this is the upper of the two middle values: for ks = 2 it is the
        // third smallest of four.
        out.ptr(y)[x * src.cn + c] = win[n / 2];
      }
    }
  }
  return out;
}

}  // namespace yew_cv_ref
