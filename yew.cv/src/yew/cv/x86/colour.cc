// Entries of the colour conversions. The YUV to RGB, RGB to YUV and 8-bit gray entries pick their
// variant from the CPU flag word on every call; the rest have one portable body each.
#include "colour.h"

#include <string.h>

namespace yew::cv::x86 {

namespace {

// Each line of the included list becomes the address of one kColour_ object, and the flag argument
// is dropped in this expansion. The three selectors below all search this one table, so an added
// variant becomes a candidate for YUV to RGB, RGB to YUV and gray alike.
const ColourVariant *const kColourVariants[] = {
#define COLOUR_VARIANT(name, flag) &kColour_##name,
#include "colour_variants.inc"
#undef COLOUR_VARIANT
};

}  // namespace

// The predicate limits the search to variants whose slot for this exact layout, order and channel
// count is filled, so a variant may leave slots null. The result is dereferenced at once, so some
// variant usable on the running CPU must fill each combination requested. bgr and four are array
// indices and must be 0 or 1.
YuvToRgbKernel yuvToRgbKernel(int layout, int bgr, int four) {
  return bestFor(kColourVariants, cpuFlags(), [&](const ColourVariant &v) {
           return v.yuv_to_rgb[layout][bgr][four] != nullptr;
         })->yuv_to_rgb[layout][bgr][four];
}

namespace {

// Plane positions of the single-buffer placement.
struct Planes {
  // Strides and pointers into a buffer the caller owns. For the two-plane layouts u holds the
  // interleaved chroma, whichever of U and V comes first, while v is null and vs is 0.
  int32_t ys, us, vs;
  const uint8_t *y, *u, *v;
};

// Works out where the chroma lies when all planes follow each other in one buffer. With h = 4 and
// stride = 8, the second plane starts at byte 32; for three planes the chroma stride is 4 and the
// third starts at 32 + 4 * 2 = 40. Both halvings are integer divisions, so the planes tile the
// buffer exactly only for even h and stride.
Planes singleBuffer(int layout, int32_t h, int32_t stride, const uint8_t *base) {
  // Widened before multiplying, because height times stride can exceed 32 bits on large images.
  const uint8_t *second = base + int64_t{h} * stride;
  if (layout == kNv12 || layout == kNv21) return {stride, stride, 0, base, second, nullptr};
  const int32_t cs = stride / 2;
  const uint8_t *third = second + int64_t{cs} * (h / 2);
  // YV12 stores V ahead of U, so the pointers are exchanged here. From this point on callers see
  // plain U and V and can treat the planes as YU12.
  if (layout == kYv12) return {stride, cs, cs, base, third, second};
  return {stride, cs, cs, base, second, third};
}

void yuvToRgb(int layout, int bgr, int cn, int32_t h, int32_t w, int32_t ys, const uint8_t *y,
              int32_t us, const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os,
              uint8_t *out) {
  // Once the planes are located YV12 needs no kernel of its own, so the table is never asked for
  // kYv12 here. The comparison cn == 4 yields the 0 or 1 that indexes the last dimension.
  yuvToRgbKernel(layout == kYv12 ? kYu12 : layout, bgr, cn == 4)(h, w, ys, y, us, u, vs, v, os,
                                                                 out);
}

}  // namespace

// YV12 in planes (Y, U, V) is YU12 to the portable body; in one buffer it finds its planes and
// runs the YU12 entry.
#define YUV_TO_RGB(name, layout, bgr, cn)                                                      \
  void name(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us, const uint8_t *u,  \
            int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {                           \
    if (layout == kYv12) {                                                                     \
      kColour_sse.yuv_to_rgb[kYu12][bgr][cn == 4](h, w, ys, y, us, u, vs, v, os, out);    \
    } else {                                                                                   \
      yuvToRgb(layout, bgr, cn, h, w, ys, y, us, u, vs, v, os, out);                           \
    }                                                                                          \
  }                                                                                            \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {   \
    const Planes p = singleBuffer(layout, h, is, in);                                          \
    yuvToRgb(layout, bgr, cn, h, w, p.ys, p.y, p.us, p.u, p.vs, p.v, os, out);                 \
  }
// The two-plane counterpart: interleaved chroma travels in the U arguments and the V arguments are
// zero and null. It suits only layouts with a single chroma plane, since a separate V plane would
// be dropped.
#define YUV2_TO_RGB(name, layout, bgr, cn)                                                     \
  void name(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs, const uint8_t *c,  \
            int32_t os, uint8_t *out) {                                                         \
    yuvToRgb(layout, bgr, cn, h, w, ys, y, cs, c, 0, nullptr, os, out);                        \
  }                                                                                            \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {   \
    const Planes p = singleBuffer(layout, h, is, in);                                          \
    yuvToRgb(layout, bgr, cn, h, w, p.ys, p.y, p.us, p.u, 0, nullptr, os, out);                \
  }
#include "colour_yuv_to_rgb.inc"
#undef YUV_TO_RGB
#undef YUV2_TO_RGB

// ---- Packed RGB orders to YUV 4:2:0 ----

RgbToYuvKernel rgbToYuvKernel(int layout, int bgr, int four) {
  // Same search as for YUV to RGB, over the opposite direction's slots. Callers fold kYv12 into
  // kYu12 first.
  return bestFor(kColourVariants, cpuFlags(), [&](const ColourVariant &v) {
           return v.rgb_to_yuv[layout][bgr][four] != nullptr;
         })->rgb_to_yuv[layout][bgr][four];
}

// Serves 8-bit gray only; the float conversion computes its result directly in Gray.
GrayKernel toGrayKernel(int bgr, int four) {
  return bestFor(kColourVariants, cpuFlags(), [&](const ColourVariant &v) {
           return v.to_gray_u8[bgr][four] != nullptr;
         })->to_gray_u8[bgr][four];
}

namespace {

// YV12 writes its planes as YU12 does; only its single-buffer placement differs.
template <int Bgr, int CN, int Layout>
void rgbToYuv(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,
              int32_t us, uint8_t *u, int32_t vs, uint8_t *v) {
  // Layout, Bgr and CN are template constants, so the slot is fixed at compile time and only the
  // choice of variant is left to run time.
  rgbToYuvKernel(Layout == kYv12 ? kYu12 : Layout, Bgr, CN == 4)(h, w, is, in, ys, y, us, u, vs,
                                                                 v);
}

}  // namespace

// The single-buffer overload reuses singleBuffer, which returns const pointers. The casts only
// restore the write access that out already had, and Y is passed as out itself.
#define RGB_TO_YUV3(name, bgr, cn, layout)                                                    \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,      \
            int32_t us, uint8_t *u, int32_t vs, uint8_t *v) {                                  \
    rgbToYuv<bgr, cn, layout>(h, w, is, in, ys, y, us, u, vs, v);                             \
  }                                                                                           \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {  \
    const Planes p = singleBuffer(layout, h, os, out);                                        \
    rgbToYuv<bgr, cn, layout>(h, w, is, in, p.ys, out, p.us, const_cast<uint8_t *>(p.u),      \
                              p.vs, const_cast<uint8_t *>(p.v));                              \
  }
// Chroma starts right after h luma rows and keeps the luma stride, since a row of w / 2 pairs is
// as wide as a row of w luma bytes. For h = 1080 and os = 1920 that is byte 2073600.
#define RGB_TO_YUV2(name, bgr, cn, layout)                                                    \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,      \
            int32_t cs, uint8_t *c) {                                                          \
    rgbToYuv<bgr, cn, layout>(h, w, is, in, ys, y, cs, c, 0, nullptr);                        \
  }                                                                                           \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out) {  \
    rgbToYuv<bgr, cn, layout>(h, w, is, in, os, out, os, out + int64_t{h} * os, 0, nullptr);  \
  }
#include "colour_rgb_to_yuv.inc"
#undef RGB_TO_YUV3
#undef RGB_TO_YUV2

void cvtColorBgr24ToNv12Contiguous(int32_t h, int32_t w, int32_t is, const uint8_t *in,
                                   int32_t os, uint8_t *out) {
  bgrToNv12U8(h, w, is, in, os, out);
}

// ---- Rearrangements ----

namespace {

// Goes row by row because the two strides may differ, and leaves any padding in the destination
// untouched. memcpy requires that source and destination do not overlap.
void copyRows(int32_t rows, int32_t bytes, int32_t ss, const uint8_t *s, int32_t ds, uint8_t *d) {
  for (int32_t r = 0; r < rows; ++r) {
    memcpy(d + int64_t{r} * ds, s + int64_t{r} * ss, static_cast<size_t>(bytes));
  }
}

// first/second: the planes that the two bytes of each output pair come from.
void mergeChroma(int32_t h, int32_t w, int32_t fs, const uint8_t *first, int32_t ss,
                 const uint8_t *second, int32_t ocs, uint8_t *oc) {
  // Chroma has half the rows and half the columns, rounded down: h = 5 and w = 6 give 2 rows of 3
  // pairs.
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *a = first + int64_t{r} * fs, *b = second + int64_t{r} * ss;
    uint8_t *d = oc + int64_t{r} * ocs;
    for (int32_t k = 0; k < w / 2; ++k) {
      d[2 * k] = a[k];
      d[2 * k + 1] = b[k];
    }
  }
}

// The inverse of mergeChroma: even bytes go to first and odd bytes to second, so the caller's
// argument order decides which plane is U.
void splitChroma(int32_t h, int32_t w, int32_t cs, const uint8_t *c, int32_t fs, uint8_t *first,
                 int32_t ss, uint8_t *second) {
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *s = c + int64_t{r} * cs;
    uint8_t *a = first + int64_t{r} * fs, *b = second + int64_t{r} * ss;
    for (int32_t k = 0; k < w / 2; ++k) {
      a[k] = s[2 * k];
      b[k] = s[2 * k + 1];
    }
  }
}

// Turns 4:2:0 into 4:2:2 by using each chroma row for two output rows, without interpolation. An
// output row takes 2 * w bytes, and with odd h the last row is not written.
template <bool Nv21>
void nvToYuyv(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs, const uint8_t *c,
              int32_t os, uint8_t *out) {
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *ch = c + int64_t{r} * cs;
    for (int32_t half = 0; half < 2; ++half) {
      const uint8_t *l = y + int64_t{2 * r + half} * ys;
      uint8_t *o = out + int64_t{2 * r + half} * os;
      // Each step packs two pixels into four bytes. For w = 4 with luma a b c d and NV12 chroma U0
      // V0 U1 V1, the row becomes a U0 b V0 c U1 d V1.
      for (int32_t j = 0; j < w / 2; ++j) {
        o[4 * j] = l[2 * j];
        // The output order is always Y U Y V, so for NV21, where V comes first in the pair, the
        // two offsets trade places.
        o[4 * j + 1] = ch[2 * j + (Nv21 ? 1 : 0)];
        o[4 * j + 2] = l[2 * j + 1];
        o[4 * j + 3] = ch[2 * j + (Nv21 ? 0 : 1)];
      }
    }
  }
}

}  // namespace

void yu12ToNv12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t oys, uint8_t *oy,
                  int32_t ocs, uint8_t *oc) {
  copyRows(h, w, ys, y, oys, oy);
  mergeChroma(h, w, us, u, vs, v, ocs, oc);
}

void yu12ToNv21U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t oys, uint8_t *oy,
                  int32_t ocs, uint8_t *oc) {
  copyRows(h, w, ys, y, oys, oy);
  // V is passed first, which is all that separates NV21 from NV12 here.
  mergeChroma(h, w, vs, v, us, u, ocs, oc);
}

void nv12ToYu12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t oys, uint8_t *oy, int32_t ous, uint8_t *ou,
                  int32_t ovs, uint8_t *ov) {
  copyRows(h, w, ys, y, oys, oy);
  splitChroma(h, w, cs, c, ous, ou, ovs, ov);
}

void nv21ToYu12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t oys, uint8_t *oy, int32_t ous, uint8_t *ou,
                  int32_t ovs, uint8_t *ov) {
  copyRows(h, w, ys, y, oys, oy);
  // The first byte of an NV21 pair is V, so ov takes the place of the first plane.
  splitChroma(h, w, cs, c, ovs, ov, ous, ou);
}

void nv12ToYuyvU8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t os, uint8_t *out) {
  nvToYuyv<false>(h, w, ys, y, cs, c, os, out);
}

void nv21ToYuyvU8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t os, uint8_t *out) {
  nvToYuyv<true>(h, w, ys, y, cs, c, os, out);
}

// ---- Packed orders and gray ----

namespace {

// Full opacity, chosen by element size alone: 255 for bytes and 1 for anything wider, which fits
// float images scaled from 0 to 1.
template <typename T>
constexpr T kAlpha = sizeof(T) == 1 ? T(255) : T(1);

// Exchanging the first and third channels undoes itself, so one body converts in both directions.
template <typename T, int SCN, int DCN, int Bgr>
void Swap(int32_t h, int32_t w, int32_t is, const T *in, int32_t os, T *out) {
  for (int32_t r = 0; r < h; ++r) {
    // Strides count elements of T, not bytes: for float, a stride of 1920 advances 7680 bytes.
    const T *s = in + int64_t{r} * is;
    T *d = out + int64_t{r} * os;
    for (int32_t x = 0; x < w; ++x, s += SCN, d += DCN) {
      // All three are read before any is written, so with equal channel counts and strides in and
      // out may be the same image.
      const T c0 = s[0], c1 = s[1], c2 = s[2];
      d[0] = c2;
      d[1] = c1;
      d[2] = c0;
      // A source alpha is carried over; with three source channels s[3] is not read, as it would
      // belong to the next pixel or lie past the row.
      if constexpr (DCN == 4) d[3] = SCN == 4 ? s[3] : kAlpha<T>;
    }
  }
}

// One source element fills three output channels. The output outruns the input, so the two must
// not share rows: writing pixel 0 would already overwrite the source of pixels 1 and 2.
template <typename T, int SCN, int DCN, int Bgr>
void Spread(int32_t h, int32_t w, int32_t is, const T *in, int32_t os, T *out) {
  for (int32_t r = 0; r < h; ++r) {
    const T *s = in + int64_t{r} * is;
    T *d = out + int64_t{r} * os;
    for (int32_t x = 0; x < w; ++x, d += DCN) {
      d[0] = d[1] = d[2] = s[x];
      if constexpr (DCN == 4) d[3] = kAlpha<T>;
    }
  }
}

// 8-bit: the family's kernels; float: (0.587 c1 + w0 c0) + w2 c2, in that order.
template <typename T, int SCN, int DCN, int Bgr>
void Gray(int32_t h, int32_t w, int32_t is, const T *in, int32_t os, T *out) {
  if constexpr (sizeof(T) == 1) {
    toGrayKernel(Bgr, SCN == 4)(h, w, is, in, os, out);
  } else {
    // Green is in the middle in either order, so only the outer weights trade places. For a pixel
    // (0.5, 1, 0), Bgr gives 0.587 + 0.057 = 0.644, and otherwise 0.587 + 0.1495 = 0.7365.
    const float w0 = Bgr ? 0.114f : 0.299f, w2 = Bgr ? 0.299f : 0.114f;
    for (int32_t r = 0; r < h; ++r) {
      const T *s = in + int64_t{r} * is;
      T *d = out + int64_t{r} * os;
      for (int32_t x = 0; x < w; ++x, s += SCN) {
        const float a = 0.587f * s[1];
        const float b = w0 * s[0];
        const float c = w2 * s[2];
        // Float addition is not associative, so regrouping these terms could change the last bit
        // of the result.
        d[x] = (a + b) + c;
      }
    }
  }
}

}  // namespace

// kind names one of the templates above, so each must keep the same four template parameters and
// the same argument list, even where its body does not need them all.
#define PACKED_CONVERSION(name, T, kind, scn, dcn, bgr)                          \
  void name(int32_t h, int32_t w, int32_t is, const T *in, int32_t os, T *out) { \
    kind<T, scn, dcn, bgr>(h, w, is, in, os, out);                               \
  }
#include "colour_packed.inc"
#undef PACKED_CONVERSION

}  // namespace yew::cv::x86
