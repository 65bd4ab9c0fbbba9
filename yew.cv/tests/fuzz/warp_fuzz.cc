// Affine and perspective warps on random sizes, strides, matrices (raw float bits included, so
// NaN, infinities and huge values), border types and both paths: nothing may read outside the
// source (exact-size allocations, for the sanitizer) or write outside the destination rectangle
// (guard bytes around it and in the row padding are checked). The header bytes pick the call.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "yew/cv/x86/warp.h"
#include "yew_common/cpu_info.h"

namespace k = yew::cv::x86;

namespace {

// This is only a minimum length. Two bytes are read directly and the rest through Reader, which
// supplies zeros once the input runs out.
constexpr size_t kHeader = 12;
// Counted in elements, so a float plane has 256 guard bytes on each side.
constexpr int kGuard = 64;  // elements before and after the destination
constexpr uint8_t kSentinel = 0xa7;

template <typename T>
using Entry = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *,
                       const float *, int32_t, T);

// [perspective][nearest][channels - 1]
template <typename T>
struct Entries {
  // A false flag indexes entry 0, so the initialiser must list affine before perspective and
  // linear before nearest. Swapping them would still compile, because all the entries share one
  // signature.
  Entry<T> e[2][2][4];
};
#define WARP_ENTRIES(T, a, b, c, d)                                                            \
  {{{{k::warpAffineLinear##a, k::warpAffineLinear##b, k::warpAffineLinear##c,                  \
      k::warpAffineLinear##d},                                                                 \
     {k::warpAffineNearest##a, k::warpAffineNearest##b, k::warpAffineNearest##c,               \
      k::warpAffineNearest##d}},                                                               \
    {{k::warpPerspectiveLinear##a, k::warpPerspectiveLinear##b, k::warpPerspectiveLinear##c,   \
      k::warpPerspectiveLinear##d},                                                            \
     {k::warpPerspectiveNearest##a, k::warpPerspectiveNearest##b,                              \
      k::warpPerspectiveNearest##c, k::warpPerspectiveNearest##d}}}}
const Entries<uint8_t> kU8 = WARP_ENTRIES(uint8_t, U8C1, U8C2, U8C3, U8C4);
const Entries<float> kF32 = WARP_ENTRIES(float, F32C1, F32C2, F32C3, F32C4);
#undef WARP_ENTRIES

struct Reader {
  const uint8_t *p;
  size_t n;
  // Returning zero at the end lets a short input still decode into a complete call.
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // The first byte becomes the most significant: 7f 80 00 00 reads as infinity and 7f c0 00 00 as
  // a NaN. memcpy carries the bits over without breaking the aliasing rules.
  float raw() {
    uint32_t b = 0;
    for (int i = 0; i < 4; ++i) b = b << 8 | byte();
    float f;
    memcpy(&f, &b, 4);
    return f;
  }
};

// A destination plane inside guard elements, padding included; check() traps on any write
// outside the rectangle.
template <typename T>
struct Plane {
  int h, w, cn, stride;
  std::vector<T> buf;
  // Negative sizes are kept in h and w for the kernel to receive, and clamped only for the
  // allocation. A width of -2 with a pad of 4 gives a stride of 4.
  Plane(int h_, int w_, int cn_, int pad) : h(h_), w(w_), cn(cn_), stride(std::max(w_, 0) * cn_ + pad) {
    buf.resize(2 * kGuard + static_cast<size_t>(std::max(h, 0)) * stride);
    memset(buf.data(), kSentinel, buf.size() * sizeof(T));
  }
  T *data() { return buf.data() + kGuard; }
  // The comparison is by bytes, not by T, so any changed bit in a float counts. Call it after the
  // kernel has run.
  void check() const {
    auto untouched = [&](size_t from, size_t to) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(buf.data());
      for (size_t i = from * sizeof(T); i < to * sizeof(T); ++i) {
        if (b[i] != kSentinel) __builtin_trap();
      }
    };
    untouched(0, kGuard);
    untouched(buf.size() - kGuard, buf.size());
    for (int y = 0; y < std::max(h, 0); ++y) {
      const size_t row = kGuard + static_cast<size_t>(y) * stride;
      // With w = 2, cn = 3 and stride 8, elements 6 and 7 of the row are compared. Without padding
      // the range is empty.
      untouched(row + static_cast<size_t>(std::max(w, 0)) * cn, row + stride);
    }
  }
};

// The allocation ends with the last row's padding, with no guard behind it. Padding is filled from
// the input like the pixels, and *stride is set in elements. A height of 0 gives an empty vector,
// for which the callers pass a null pointer.
template <typename T>
std::vector<T> sourcePlane(int h, int w, int cn, int pad, Reader *r, int *stride) {
  *stride = w * cn + pad;
  std::vector<T> s(static_cast<size_t>(h) * *stride);
  for (auto &v : s) v = static_cast<T>(r->byte());
  return s;
}

template <typename T>
void single(Reader *r, const Entries<T> &entries, bool persp, bool nearest, int cn,
            int32_t border, const float *m) {
  const int sh = r->byte() % 20, sw = r->byte() % 24;
  // The destination may have a side of 0, -1 or -2, which a kernel has to take without writing
  // anything.
  const int dh = r->byte() % 24 - 2, dw = r->byte() % 44 - 2;
  const int spad = r->byte() % 8, dpad = r->byte() % 8;
  int ss;
  const std::vector<T> src = sourcePlane<T>(sh, sw, cn, spad, r, &ss);
  Plane<T> dst(dh, dw, cn, dpad);
  // The last argument takes its byte after the source plane has consumed its own, so a short input
  // ends up with 0 there.
  entries.e[persp][nearest][cn - 1](sh, sw, ss, src.empty() ? nullptr : src.data(), dh, dw,
                                    dst.stride, dst.data(), m, border,
                                    static_cast<T>(r->byte()));
  dst.check();
}

// Chroma sides are halved rounding down, so a 7 x 5 luma plane comes with 3 x 2 chroma, and a side
// of 1 leaves chroma empty. Destination sides are not negative here, unlike in single().
void planar(Reader *r, bool persp, bool nearest, bool yu12, int32_t border, const float *m) {
  const int sh = r->byte() % 20, sw = r->byte() % 24;
  const int dh = r->byte() % 24, dw = r->byte() % 40;
  int ys, us, vs, cs;
  const auto sy = sourcePlane<uint8_t>(sh, sw, 1, r->byte() % 4, r, &ys);
  Plane<uint8_t> dy(dh, dw, 1, r->byte() % 4);
  const uint8_t *Y = sy.empty() ? nullptr : sy.data();
  if (yu12) {
    const auto su = sourcePlane<uint8_t>(sh / 2, sw / 2, 1, 1, r, &us);
    const auto sv = sourcePlane<uint8_t>(sh / 2, sw / 2, 1, 2, r, &vs);
    // The two planes differ in padding, hence in stride, so a kernel that mixed the strides up
    // could write into checked padding.
    Plane<uint8_t> du(dh / 2, dw / 2, 1, 1), dv(dh / 2, dw / 2, 1, 3);
    auto fn = persp ? (nearest ? k::warpPerspectiveNearestYU12 : k::warpPerspectiveLinearYU12)
                    : (nearest ? k::warpAffineNearestYU12 : k::warpAffineLinearYU12);
    fn(sh, sw, ys, Y, us, su.empty() ? nullptr : su.data(), vs, sv.empty() ? nullptr : sv.data(),
       dh, dw, dy.stride, dy.data(), du.stride, du.data(), dv.stride, dv.data(), m, border);
    du.check();
    dv.check();
  } else {
    const auto sc = sourcePlane<uint8_t>(sh / 2, sw / 2, 2, 1, r, &cs);
    Plane<uint8_t> dc(dh / 2, dw / 2, 2, 2);
    // The four choices alternate between the two chroma orders, so both transforms and both
    // samplings meet NV12 and NV21 once each.
    auto fn = persp ? (nearest ? k::warpPerspectiveNearestNV12 : k::warpPerspectiveLinearNV21)
                    : (nearest ? k::warpAffineNearestNV21 : k::warpAffineLinearNV12);
    fn(sh, sw, ys, Y, cs, sc.empty() ? nullptr : sc.data(), dh, dw, dy.stride, dy.data(),
       dc.stride, dc.data(), m, border);
    dc.check();
  }
  dy.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader) return 0;
  // Captured before the first override below; being static, it keeps the processor's own flags for
  // every later input.
  static const uint32_t real = yew::common::getCpuInfo()->flags;
  const uint8_t op = data[0], how = data[1];
  // For op = 0x2d this gives perspective, linear, float, two channels and kind 1. Kinds 6 and 7
  // ignore the float and channel bits.
  const bool persp = op & 1, nearest = op & 2, is_float = op & 4;
  const int cn = 1 + (op >> 3 & 3);
  const int kind = op >> 5;  // 0-5: one plane, 6: YU12, 7: NV12/NV21
  static const int32_t kBorders[] = {0, 1, 5, 0, 1, 5, 2, -1};
  const int32_t border = kBorders[how & 7];
  // The 256-bit path where this processor has it, else the scalar one.
  yew::common::setCpuFlagsForTesting((how & 8) ? real : 0);
  Reader r{data + 2, size - 2};
  float m[9];
  if (how & 16) {  // raw bits: NaN, infinities, huge and tiny values
    for (float &v : m) v = r.raw();
  } else {  // moderate coefficients in steps of 1/32, m8 around 1
    // Byte 0 maps to -4, 128 to 0 and 255 to 3.96875.
    for (float &v : m) v = (static_cast<int>(r.byte()) - 128) / 32.0f;
    // The shift keeps m[8] from going negative: byte 0 gives 0, byte 32 gives 1 and byte 255 gives
    // 7.96875.
    m[8] += 4.0f;
    // Perspective entries also get this affine form when bit 5 of how is set, so their denominator
    // is then the constant m[8].
    if (!persp || (how & 32)) m[6] = m[7] = 0.0f;
  }
  if (kind == 6 || kind == 7) {
    planar(&r, persp, nearest, kind == 6, border, m);
  } else if (is_float) {
    single(&r, kF32, persp, nearest, cn, border, m);
  } else {
    single(&r, kU8, persp, nearest, cn, border, m);
  }
  // The flag word outlives this call, so it is put back before the next input.
  yew::common::setCpuFlagsForTesting(real);
  return 0;
}
