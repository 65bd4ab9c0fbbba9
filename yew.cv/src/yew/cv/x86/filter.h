// Border extension and the neighbourhood filters built on it: box, Gaussian, median, and the
// adaptive threshold over the box and Gaussian means. Kernels check nothing but their scratch
// allocations: an entry that returns false could not get its scratch memory and wrote nothing.
#ifndef YEW_CV_X86_FILTER_H
#define YEW_CV_X86_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

// Kernel border modes; code 3 has none.
enum BorderMode : int32_t {
  kBorderConstant = 0,
  kBorderReplicate = 1,
  kBorderReflect = 2,
  kBorderReflect101 = 4,
};

// Source index of position p along an axis of extent n for the reflecting and replicating modes.
// Positions farther out than one reflection reflects again, so any margin stays inside.
int32_t borderIndex(int32_t p, int32_t n, int32_t mode);

// Element indices into a source row of w pixels of cn channels for the left margin of left
// pixels, then the right margin of right pixels: (left + right) x cn entries.
void fillMarginTable(int32_t *table, int32_t left, int32_t right, int32_t w, int32_t cn,
                     int32_t mode);

// Per-mode border kernels: the source sits centred in the destination, the margins follow the
// mode. False when the index table could not be allocated (destination untouched).
template <typename T>
using PadKernel = bool (*)(int32_t h, int32_t w, int32_t sstride, const T *src, int32_t oh,
                           int32_t ow, int32_t dstride, T *dst, int32_t value);
// The kernel of (channels, mode), or NULL for a channel count or mode without one.
PadKernel<uint8_t> padKernelU8(int32_t cn, int32_t mode);
PadKernel<float> padKernelF32(int32_t cn, int32_t mode);

#define FILTER_CHANNELS(CN)                                                                    \
  bool padU8C##CN(int32_t h, int32_t w, int32_t sstride, const uint8_t *src, int32_t oh,       \
                  int32_t ow, int32_t dstride, uint8_t *dst, int32_t mode, int32_t value);     \
  bool padF32C##CN(int32_t h, int32_t w, int32_t sstride, const float *src, int32_t oh,        \
                   int32_t ow, int32_t dstride, float *dst, int32_t mode, int32_t value);      \
  bool boxFilterU8C##CN(int32_t h, int32_t w, int32_t sstride, const uint8_t *src, int32_t kw, \
                        int32_t kh, bool normalize, int32_t dstride, uint8_t *dst,             \
                        int32_t mode);                                                         \
  bool boxFilterF32C##CN(int32_t h, int32_t w, int32_t sstride, const float *src, int32_t kw,  \
                         int32_t kh, bool normalize, int32_t dstride, float *dst,              \
                         int32_t mode);                                                        \
  bool gaussianBlurU8C##CN(int32_t h, int32_t w, int32_t sstride, const uint8_t *src,          \
                           int32_t ksize, float sigma, int32_t dstride, uint8_t *dst,          \
                           int32_t mode);                                                      \
  bool gaussianBlurF32C##CN(int32_t h, int32_t w, int32_t sstride, const float *src,           \
                            int32_t ksize, float sigma, int32_t dstride, float *dst);          \
  bool medianFilterU8C##CN(int32_t h, int32_t w, int32_t sstride, const uint8_t *src,          \
                           int32_t dstride, uint8_t *dst, int32_t k, int32_t mode);            \
  bool medianFilterF32C##CN(int32_t h, int32_t w, int32_t sstride, const float *src,           \
                            int32_t dstride, float *dst, int32_t k, int32_t mode);             \
  void setZeroU8C##CN(int32_t h, int32_t w, int32_t stride, uint8_t *dst);                     \
  void setZeroF32C##CN(int32_t h, int32_t w, int32_t stride, float *dst);
FILTER_CHANNELS(1)
FILTER_CHANNELS(3)
FILTER_CHANNELS(4)
#undef FILTER_CHANNELS

// Row sums of a box window (kw elements of one channel, stepping by cn), any channel count.
void boxRowSumU8(const uint8_t *src, int32_t width, int32_t cn, int32_t kw, int32_t *sums);
void boxRowSumF32(const float *src, int32_t width, int32_t cn, int32_t kw, float *sums);
// Nearest with ties to even, saturated to 0..255.
uint8_t saturateRoundU8(float v);

// The running column sums of the 8-bit box filter: rows holds the row-sum rows in order.
struct ColumnSumFilter {
  int32_t kh;
  float scale;
  std::vector<int32_t> sums;
  int32_t accumulated = 0;
  ColumnSumFilter(int32_t kernel_height, float s) : kh(kernel_height), scale(s) {}
  // Writes height output rows of width elements.
  void run(const int32_t *const *rows, int32_t height, int32_t width, int32_t dstride,
           uint8_t *dst);
};

// Gaussian coefficients: n values for sigma (<= 0: derived from n), summing to 1.
std::vector<float> getGaussianKernel(int32_t n, double sigma);
void fillGaussianKernel(int32_t n, double sigma, float *out);
// n from sigma when ksize <= 0 (factor 3 for depth code 1, else 4), sigma clamped at 0.
std::vector<float> createGaussianKernel(int32_t ksize, double sigma, int32_t depth);
// The effective size: ksize when positive, else from sigma with the engine's factor (0 when
// neither gives one).
int32_t gaussianKernelSize(int32_t ksize, float sigma, int32_t factor);

// Float Gaussian variants (AVX and portable, bit-identical); the entries pick one per call.
struct GaussianF32Variant {
  const char *name;
  uint32_t flag;
  bool (*blur[3])(int32_t h, int32_t w, int32_t sstride, const float *src, int32_t ksize,
                  float sigma, int32_t dstride, float *dst);  // by C1, C3, C4
};
#define GAUSSIAN_F32_VARIANT(name, flag)                 \
  extern const GaussianF32Variant kGaussianF32_##name; \
  inline constexpr VariantRow kGaussianF32Row_##name{#name, flag};
#include "gaussian_f32_variants.inc"
#undef GAUSSIAN_F32_VARIANT
// The widest variant the flag word admits.
const GaussianF32Variant &gaussianF32Variant();

// The 8-bit Gaussian taps reduced for the streamed engine: tap / g for their common
// power-of-two factor g, the output shift s = 16 - 2 log2 g and the column form the sums fit.
enum StreamColumnForm : int32_t {
  kColumn16 = 0,      // T' and its rounding fit 16 bits (3 and 5 taps for sigma 0)
  kColumnPaired = 1,  // two mirrored rows add within signed 16 bits
  kColumnWide = 2,    // rows offset by -32768 to fit signed 16 bits
};
struct StreamTaps {
  int32_t n, r, shift, form;
  uint16_t t[255];
};
// False when the taps do not suit the streamed engine (outside 0..256, not symmetric, summing
// past 256, or more than 255 of them).
bool streamTaps(const int32_t *tap, int32_t n, StreamTaps *st);

// The streamed 8-bit kernels per instruction-set variant (256-bit and SSE2, bit-identical):
// the Gaussian engine on reduced taps and the 3 x 3 median, by C1, C3, C4. Source and
// destination must not overlap. False when the scratch could not be allocated (destination
// untouched).
struct FilterU8Variant {
  const char *name;
  uint32_t flag;
  bool (*gaussian[3])(int32_t h, int32_t w, int32_t sstride, const uint8_t *src,
                      const StreamTaps &taps, int32_t dstride, uint8_t *dst, int32_t mode);
  bool (*median3[3])(int32_t h, int32_t w, int32_t sstride, const uint8_t *src, int32_t dstride,
                     uint8_t *dst, int32_t mode);
};
#define FILTER_U8_VARIANT(name, flag)              \
  extern const FilterU8Variant kFilterU8_##name; \
  inline constexpr VariantRow kFilterU8Row_##name{#name, flag};
#include "filter_u8_variants.inc"
#undef FILTER_U8_VARIANT
// The widest variant the flag word admits.
const FilterU8Variant &filterU8Variant();

// Mean-relative threshold of a gray image; method 0 box mean, 1 Gaussian mean; type 0 binary,
// 1 inverted. The smoothing uses the replicate border whatever mode is given.
bool adaptiveThreshold(int32_t h, int32_t w, int32_t sstride, const uint8_t *src,
                       int32_t dstride, uint8_t *dst, double max_value, int32_t method,
                       int32_t type, int32_t block, double delta, int32_t mode);

// Element of rank r (1..n) of a[0..n), reordering a.
uint8_t selectKth(uint8_t *a, int32_t n, int32_t r);
float selectKth(float *a, int32_t n, int32_t r);

// Tests only: the scratch allocation after the next `after` ones fails (negative: none fail).
void setScratchFailureForTesting(int32_t after);

}  // namespace yew::cv::x86

#endif
