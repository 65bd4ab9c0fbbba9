// Front of the direct convolution: applicability, workspace and packed sizes, packing and the
// forward dispatch by filter and stride, per instruction-set level. The SSE set never applies.
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "conv/direct/direct_table.h"
#include "yew_x86_conv.h"
#include "yew_x86_conv_pointwise.h"

namespace yew_x86::conv {
namespace {

// 1x1 filters go to their own family: FMA packs them (stride 1 or 2), AVX reads the caller's
// weights at stride 1 only. Sizes past 32-bit offsets make the filter not apply.
template <Level L>
struct OneByOne;
// Works from packed weights only; forward leaves the caller's weights pointer unnamed and unused.
template <>
struct OneByOne<Level::kFma> {
  static int64_t workspaceBytes(int H, int W, int Cin, int s, int) {
    return yew_x86_conv_direct_k1_workspace_size_fma(H, W, Cin, s);
  }
  static int64_t packedBytes(int Cin, int Cout) {
    return yew_x86_conv_direct_k1_packed_size_fma(Cin, Cout);
  }
  // No padding is accepted, and the image needs at least 16 pixels at stride 1 or 64 at stride 2:
  // 8x8 passes at both, 7x9 only at stride 1.
  static bool supported(int H, int W, int Cin, int s, int ph, int pw) {
    if (ph != 0 || pw != 0 || H <= 0 || W <= 0) return false;
    if (int64_t{H} * W < (s == 1 ? 16 : 64)) return false;
    // The trailing 0 stands in for Cout, which this workspace size ignores.
    const int64_t ws = workspaceBytes(H, W, Cin, s, 0);
    return ws > 0 && ws <= INT_MAX;
  }
  static void pack(const float *weights, int Cout, int Cin, float *packed) {
    yew_x86_conv_direct_k1_pack_fma(weights, Cout, Cin, packed);
  }
  // Any stride other than 1 selects the stride-2 body, so the front's forward rejects other
  // strides first.
  static void forward(const float *input, int H, int W, int Cin, int s, const float *,
                      const float *packed, int Cout, float *workspace, float *output,
                      const float *bias) {
    (s == 1 ? yew_x86_conv_direct_k1s1_fma : yew_x86_conv_direct_k1s2_fma)(
        input, H, W, Cin, packed, bias, Cout, workspace, output);
  }
};

// The 1x1 bodies over the caller's weights, by level.
const K1x1PlainRow kK1x1Plain[] = {
#define YEW_K1X1_PLAIN_LEVEL(name, level) \
  {#name, Level::level, yew_x86_conv_direct_k1s1_##name},
#include "conv/direct/k1x1_levels.inc"
#undef YEW_K1X1_PLAIN_LEVEL
};

}  // namespace

// Defined between two anonymous namespaces because the header declares it for other sources, while
// the table it searches stays local.
const K1x1PlainRow *k1x1PlainFor(Level level) {
  for (const K1x1PlainRow &r : kK1x1Plain)
    if (r.level == level) return &r;
  return nullptr;
}

namespace {

// Reads the caller's weights directly, so the packed size is 0 and pack does nothing.
template <>
struct OneByOne<Level::kAvx> {
  // Depends on Cin and Cout here, not on the image size as in the FMA variant.
  static int64_t workspaceBytes(int, int, int Cin, int s, int Cout) {
    return s == 1 ? yew_x86_conv_direct_k1_workspace_size_avx(Cin, Cout) : 0;
  }
  static int64_t packedBytes(int, int) { return 0; }
  static bool supported(int H, int W, int Cin, int s, int ph, int pw) {
    if (s != 1 || ph != 0 || pw != 0 || H <= 0 || W <= 0) return false;
    if (!k1x1PlainFor(Level::kAvx)) return false;
    // Cout is not among the arguments of this test, so the size is probed with one output channel;
    // workspaceBytes checks again with the real count.
    const int64_t ws = yew_x86_conv_direct_k1_workspace_size_avx(Cin, 1);
    return ws > 0 && ws <= INT_MAX;
  }
  static void pack(const float *, int, int, float *) {}
  static void forward(const float *input, int H, int W, int Cin, int s, const float *weights,
                      const float *, int Cout, float *workspace, float *output,
                      const float *bias) {
    if (s == 1)
      k1x1PlainFor(Level::kAvx)->fn(input, H, W, Cin, weights, bias, Cout, workspace, output);
  }
};

bool tapFilter(int kh, int kw) { return kh == kw && (kh == 3 || kh == 5); }
bool sameStride12(int sh, int sw) { return sh == sw && (sh == 1 || sh == 2); }

// Cin x ceil(Cout / 8) x 8 x kh x kw floats, in bytes; 0 when that would not fit 32-bit offsets.
int64_t tapPackedBytes(int Cin, int Cout, int kh, int kw) {
  if (Cin < 0 || Cout < 0 || kh < 0 || kw < 0) return 0;
  // Cout is rounded up to a multiple of 8 to count the padding channels: Cin 3, Cout 35 and a 3x3
  // filter take 3 * 40 * 9 * 4 = 4320 bytes.
  const int64_t bytes = int64_t{Cin} * ((int64_t{Cout} + 7) / 8 * 8) * kh * kw * 4;
  return bytes > INT_MAX ? 0 : bytes;
}

template <Level L>
int supported(int H, int W, int Cin, int kh, int kw, int sh, int sw, int ph, int pw) {
  // Tested before the filter size, so it binds 1x1 filters too: both strides must be equal and 1
  // or 2.
  if (!sameStride12(sh, sw)) return 0;
  if (kh == 1 && kw == 1) return OneByOne<L>::supported(H, W, Cin, sh, ph, pw) ? 1 : 0;
  if (!tapFilter(kh, kw)) return 0;
  // The padded input must cover the filter once, the same condition that gives outExtent at least
  // one output. Width 3 with pad 1 just fits a 5-wide filter.
  if (int64_t{H} + 2 * int64_t{ph} < kh || int64_t{W} + 2 * int64_t{pw} < kw) return 0;
  return directWorkspaceBytes(kh, sh, Cin) > 0 ? 1 : 0;
}

template <Level L>
int64_t workspaceBytes(int H, int W, int Cin, int sh, int sw, int ph, int pw, int kh, int kw,
                       int Cout) {
  if (!supported<L>(H, W, Cin, kh, kw, sh, sw, ph, pw)) return 0;
  // Testing kh alone is enough: supported has already turned away every filter with kh 1 and
  // another kw.
  if (kh == 1) {
    const int64_t bytes = OneByOne<L>::workspaceBytes(H, W, Cin, sh, Cout);
    // Can be 0 even though supported said yes, since an AVX 1x1 workspace also depends on Cout.
    return bytes > INT_MAX ? 0 : bytes;
  }
  return directWorkspaceBytes(kh, sh, Cin);
}

template <Level L>
int64_t packedBytes(int Cin, int Cout, int kh, int kw) {
  // For 1x1 a result of 0 can also mean that the level needs no packed copy, as with AVX.
  if (kh == 1 && kw == 1) {
    const int64_t bytes = OneByOne<L>::packedBytes(Cin, Cout);
    return bytes > INT_MAX ? 0 : bytes;
  }
  return tapPackedBytes(Cin, Cout, kh, kw);
}

// Blocks of 32 output channels, then one of 24, 16 or 8 for the rest: weight (k, j) of a block of
// width B at float B k + j, padding channels zero.
void packTaps(const float *weights, int Cout, int Cin, int kh, int kw, float *packed) {
  // Weights per output channel, which is also the distance between output channels in the source.
  const ptrdiff_t K = static_cast<ptrdiff_t>(Cin) * kh * kw;
  for (int c0 = 0; c0 < Cout;) {
    const int r = Cout - c0;
    // These widths must match the blocks the driver derives from Cout rounded up to 8. Cout 35
    // gives 32 then 8 with 3 live channels; Cout 60 gives two blocks of 32, the second with 28
    // live.
    const int B = r >= 32 ? 32 : r > 24 ? 32 : r > 16 ? 24 : r > 8 ? 16 : 8;
    const int live = r < B ? r : B;
    // Earlier blocks filled c0 * K floats, padding included, which is the offset the driver uses
    // to find a block.
    float *dst = packed + c0 * K;
    for (ptrdiff_t k = 0; k < K; ++k) {
      // Transposes so that the B weights of one tap lie side by side for the kernel's vector
      // loads. With Cin 2, 3x3 and Cout 35, channel 33 at k = 10 moves from weights[33 * 18 + 10]
      // = 604 to packed[576 + 8 * 10 + 1] = 657.
      for (int j = 0; j < live; ++j) dst[B * k + j] = weights[(c0 + j) * K + k];
      // The kernel loads all B lanes, so padding lanes need defined values; their sums are dropped
      // at the store.
      for (int j = live; j < B; ++j) dst[B * k + j] = 0.0f;
    }
    c0 += B;
  }
}

template <Level L>
void pack(const float *weights, int Cout, int Cin, int kh, int kw, int sh, int sw,
          float *packed) {
  // Returns without a status, here and below, leaving packed untouched.
  if (!weights || !packed || Cout <= 0 || Cin <= 0) return;
  if (kh == 1 && kw == 1) {
    // A packed size of 0 skips the call, so at the AVX level 1x1 weights are never copied.
    if (sameStride12(sh, sw) && packedBytes<L>(Cin, Cout, 1, 1) > 0)
      OneByOne<L>::pack(weights, Cout, Cin, packed);
    return;
  }
  // Zero means the size did not fit, and writing would overrun any buffer sized by packedBytes.
  if (tapPackedBytes(Cin, Cout, kh, kw) == 0) return;
  packTaps(weights, Cout, Cin, kh, kw, packed);
}

using DriverFn = void (*)(const float *, int, int, int, int, int, const float *, int, float *,
                          float *, const float *);

// One driver keyed by level, filter edge k and stride s.
struct DriverRow {
  Level level;
  int k, s;
  DriverFn fn;
};
const DriverRow kDrivers[] = {
#define YEW_DIRECT_LEVEL(name, level)                                   \
  {Level::level, 3, 1, yew_x86_conv_direct_k3s1_##name},                \
      {Level::level, 3, 2, yew_x86_conv_direct_k3s2_##name},            \
      {Level::level, 5, 1, yew_x86_conv_direct_k5s1_##name},            \
      {Level::level, 5, 2, yew_x86_conv_direct_k5s2_##name},
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
};

// The driver of (k, s) at exactly L (every level has all four).
template <Level L>
DriverFn driverFor(int k, int s) {
  for (const DriverRow &d : kDrivers)
    if (d.level == L && d.k == k && d.s == s) return d.fn;
  return nullptr;
}

// For 3x3 and 5x5 only packed is read, so it must come from pack with the same Cin, Cout and
// filter; weights matters only to the AVX 1x1 body. Unsupported shapes return with output
// unwritten.
template <Level L>
void forward(const float *input, int H, int W, int Cin, int sh, int sw, int ph, int pw,
             const float *weights, const float *packed, int kh, int kw, int Cout,
             float *workspace, float *output, const float *bias) {
  if (!sameStride12(sh, sw) || kh != kw) return;
  if (kh == 1) {
    OneByOne<L>::forward(input, H, W, Cin, sh, weights, packed, Cout, workspace, output, bias);
    return;
  }
  if (!tapFilter(kh, kw)) return;
  // The result is called without a null test: the checks above leave only k 3 or 5 and s 1 or 2,
  // and the table lists all four pairs for each level.
  driverFor<L>(kh, sh)(input, H, W, Cin, ph, pw, packed, Cout, workspace, output, bias);
}

}  // namespace
}  // namespace yew_x86::conv

using yew_x86::Level;
namespace dc = yew_x86::conv;

extern "C" {

// A caller asks supported, sizes the workspace and packed buffers, packs once and may then run
// forward on many images. Argument order differs between entries: supported takes the filter
// before strides and pads, workspace_size and forward take it after them.
#define YEW_DIRECT_FRONT(ISA, LEVEL)                                                             \
  int yew_x86_conv_direct_supported_##ISA(int H, int W, int Cin, int kh, int kw, int sh, int sw, \
                                          int ph, int pw) {                                      \
    return dc::supported<LEVEL>(H, W, Cin, kh, kw, sh, sw, ph, pw);                              \
  }                                                                                              \
  int64_t yew_x86_conv_direct_workspace_size_##ISA(int H, int W, int Cin, int sh, int sw,        \
                                                   int ph, int pw, int kh, int kw, int Cout) {   \
    return dc::workspaceBytes<LEVEL>(H, W, Cin, sh, sw, ph, pw, kh, kw, Cout);                   \
  }                                                                                              \
  int64_t yew_x86_conv_direct_packed_size_##ISA(int Cin, int Cout, int kh, int kw) {             \
    return dc::packedBytes<LEVEL>(Cin, Cout, kh, kw);                                            \
  }                                                                                              \
  void yew_x86_conv_direct_pack_##ISA(const float *weights, int Cout, int Cin, int kh, int kw,   \
                                      int sh, int sw, float *packed) {                           \
    dc::pack<LEVEL>(weights, Cout, Cin, kh, kw, sh, sw, packed);                                 \
  }                                                                                              \
  void yew_x86_conv_direct_forward_##ISA(const float *input, int H, int W, int Cin, int sh,      \
                                         int sw, int ph, int pw, const float *weights,           \
                                         const float *packed, int kh, int kw, int Cout,          \
                                         float *workspace, float *output, const float *bias) {   \
    dc::forward<LEVEL>(input, H, W, Cin, sh, sw, ph, pw, weights, packed, kh, kw, Cout,          \
                       workspace, output, bias);                                                 \
  }
// Emits one full set of entries for each level in the list.
#define YEW_DIRECT_LEVEL(name, level) YEW_DIRECT_FRONT(name, Level::level)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
#undef YEW_DIRECT_FRONT

// SSE: the direct path never applies there; sizes follow the 16-channel layout it would use.
int yew_x86_conv_direct_supported_sse(int, int, int, int, int, int, int, int, int) { return 0; }
int64_t yew_x86_conv_direct_workspace_size_sse(int, int, int, int, int, int, int, int, int, int) {
  return 0;
}
// Still reports a size although the path never runs. Outside 1x1, Cout rounds up to 16: Cin 3,
// Cout 20 and 3x3 give 3 * 32 * 9 * 4 = 3456 bytes.
int64_t yew_x86_conv_direct_packed_size_sse(int Cin, int Cout, int kh, int kw) {
  if (Cin < 0 || Cout < 0 || kh < 0 || kw < 0) return 0;
  const int64_t bytes = kh == 1 && kw == 1
                            ? int64_t{Cin} * Cout * 16
                            : int64_t{Cin} * ((int64_t{Cout} + 15) / 16 * 16) * kh * kw * 4;
  return bytes > INT_MAX ? 0 : bytes;
}
// Does nothing, so a packed buffer passed here keeps its contents.
void yew_x86_conv_direct_pack_sse(const float *, int, int, int, int, int, int, float *) {}
// Leaves output unwritten; callers must heed the 0 from supported and take another path.
void yew_x86_conv_direct_forward_sse(const float *, int, int, int, int, int, int, int,
                                     const float *, const float *, int, int, int, float *,
                                     float *, const float *) {}

}  // extern "C"
