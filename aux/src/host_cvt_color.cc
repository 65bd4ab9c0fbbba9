// The host table's colour conversion (cvt_color) by (source format, destination format), through
// the colour kernels or one of four conversions of its own.
#include <string.h>

#include <cmath>
#include <vector>

#include "aux_internal.h"
#include "frame_kernels.h"

namespace pelora::aux {

pelora_frame_t *luma_view(const pelora_frame_t *frame) {
  pelora_frame_t *view = pelora_frame_ref(frame);
  if (!view) return nullptr;
  view->pixfmt = PELORA_PIXFMT_GRAY;
  view->plane_num = 1;
  for (int p = 1; p < 4; ++p) {
    view->plane[p] = nullptr;
    view->stride[p] = 0;
  }
  return view;
}

namespace {

namespace k = kernels;
using Frame = const pelora_frame_t;
using YuvRgb2 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                         int32_t, uint8_t *);
using YuvRgb3 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                         int32_t, const uint8_t *, int32_t, uint8_t *);
using RgbYuv2 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t,
                         uint8_t *);
using RgbYuv3 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *, int32_t,
                         uint8_t *, int32_t, uint8_t *);
using Packed = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, uint8_t *);
using Yu12Nv = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                        int32_t, const uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *);
using NvYu12 = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *,
                        int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *);

// Kernel adapters: every plane of both frames, each with its own stride.
template <YuvRgb2 K>
void yuv2_rgb(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], s->stride[1], s->plane[1], d->stride[0],
    d->plane[0]);
}
template <YuvRgb3 K>
void yuv3_rgb(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], s->stride[1], s->plane[1], s->stride[2],
    s->plane[2], d->stride[0], d->plane[0]);
}
template <RgbYuv2 K>
void rgb_yuv2(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], d->stride[0], d->plane[0], d->stride[1],
    d->plane[1]);
}
template <RgbYuv3 K>
void rgb_yuv3(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], d->stride[0], d->plane[0], d->stride[1],
    d->plane[1], d->stride[2], d->plane[2]);
}
template <Packed K>
void packed(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], d->stride[0], d->plane[0]);
}
template <Yu12Nv K>
void yu12_nv(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], s->stride[1], s->plane[1], s->stride[2],
    s->plane[2], d->stride[0], d->plane[0], d->stride[1], d->plane[1]);
}
template <NvYu12 K>
void nv_yu12(Frame *s, pelora_frame_t *d) {
  K(s->height, s->width, s->stride[0], s->plane[0], s->stride[1], s->plane[1], d->stride[0],
    d->plane[0], d->stride[1], d->plane[1], d->stride[2], d->plane[2]);
}

// Row by row: a block over stride x rows would also write the bytes between rows, which in a
// region view belong to the pixels beside it.
void fill_rows(uint8_t *plane, int32_t stride, int32_t rows, int32_t bytes, uint8_t value) {
  for (int32_t r = 0; r < rows; ++r) memset(plane + int64_t{r} * stride, value, bytes);
}

// GREY into the luma plane under the frame-copy rules, chroma set to 128.
int gray_to_yuv(Frame *s, pelora_frame_t *d) {
  pelora_frame_t *view = luma_view(d);
  if (!view) return kFailed;
  const int status = pelora_frame_copy(s, &view);
  pelora_frame_free(&view);
  if (status != kOk) return status;
  const int32_t rows = d->height / 2;
  if (d->pixfmt == PELORA_PIXFMT_YU12) {
    fill_rows(d->plane[1], d->stride[1], rows, d->width / 2, 128);
    fill_rows(d->plane[2], d->stride[2], rows, d->width / 2, 128);
  } else {
    fill_rows(d->plane[1], d->stride[1], rows, d->width, 128);
  }
  inherit_frame_info(s, d);
  return kOk;
}

int yuv_luma_copy(Frame *s, pelora_frame_t *d) {
  pelora_frame_t *view = luma_view(s);
  if (!view) return kFailed;
  const int status = pelora_frame_copy(view, &d);
  pelora_frame_free(&view);
  return status;
}

// Luma as one block only where rows have no padding to step over (see fill_rows).
void convert_nv12_nv21(Frame *s, pelora_frame_t *d) {
  const int32_t w = s->width, h = s->height;
  if (s->stride[0] == d->stride[0] && s->stride[0] == w) {
    memcpy(d->plane[0], s->plane[0], static_cast<size_t>(int64_t{w} * h));
  } else {
    for (int32_t r = 0; r < h; ++r) {
      memcpy(d->plane[0] + int64_t{r} * d->stride[0], s->plane[0] + int64_t{r} * s->stride[0],
             static_cast<size_t>(w));
    }
  }
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *a = s->plane[1] + int64_t{r} * s->stride[1];
    uint8_t *b = d->plane[1] + int64_t{r} * d->stride[1];
    for (int32_t k = 0; k < w / 2; ++k) {
      const uint8_t first = a[2 * k], second = a[2 * k + 1];
      b[2 * k] = second;
      b[2 * k + 1] = first;
    }
  }
}

}  // namespace

// The stretch table of a 16-bit histogram: values below the lower cut L go to 0, above the
// upper cut U to 255, linearly between. Where the walks give no usable range (no bin qualifies
// as L, or L >= U) the table is a step at L: 0 up to L, 255 above it; with no qualifying bin L is
// the highest value present.
void gray16_stretch_table(const uint32_t *hist, uint64_t pixels, uint8_t table[65536]) {
  const double t = std::floor(static_cast<double>(pixels) * 0.0001);
  int64_t lower = -1, highest = -1;
  uint64_t passed = 0;
  for (int64_t v = 0; v < 65536; ++v) {
    if (hist[v] == 0) continue;
    highest = v;
    if (lower < 0 && static_cast<double>(passed) >= t) lower = v;
    passed += hist[v];
  }
  int64_t upper = 0;
  uint64_t above = 0;
  for (int64_t v = 65535; v >= 0; --v) {
    above += hist[v];
    if (static_cast<double>(above) >= t) {
      upper = v;
      break;
    }
  }
  if (lower < 0) lower = highest < 0 ? 0 : highest;
  if (upper <= lower) {
    for (int64_t v = 0; v < 65536; ++v) table[v] = v <= lower ? 0 : 255;
    return;
  }
  const double step = 255.0 / static_cast<double>(upper - lower);
  for (int64_t v = 0; v < 65536; ++v) {
    if (v < lower) {
      table[v] = 0;
    } else if (v > upper) {
      table[v] = 255;
    } else {
      table[v] = static_cast<uint8_t>(static_cast<double>(v - lower) * step);
    }
  }
}

namespace {

inline uint32_t sample16(const uint8_t *row, int32_t x) {
  return row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
}

void gray16le_to_gray_stretch(Frame *s, pelora_frame_t *d) {
  const int32_t w = s->width, h = s->height;
  // Samples per source row: the byte stride halved toward zero.
  const int64_t row_samples = s->stride[0] / 2;
  std::vector<uint32_t> hist(65536, 0);
  std::vector<uint8_t> table(65536);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *row = s->plane[0] + r * row_samples * 2;
    for (int32_t x = 0; x < w; ++x) ++hist[sample16(row, x)];
  }
  gray16_stretch_table(hist.data(), static_cast<uint64_t>(int64_t{w} * h), table.data());
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *row = s->plane[0] + r * row_samples * 2;
    uint8_t *out = d->plane[0] + int64_t{r} * d->stride[0];
    for (int32_t x = 0; x < w; ++x) out[x] = table[sample16(row, x)];
  }
}

constexpr uint32_t GRAY = PELORA_PIXFMT_GRAY, GRAY16LE = PELORA_PIXFMT_GRAY16LE,
                   RGB = PELORA_PIXFMT_RGB24, BGR = PELORA_PIXFMT_BGR24,
                   NV12 = PELORA_PIXFMT_NV12, NV21 = PELORA_PIXFMT_NV21,
                   YU12 = PELORA_PIXFMT_YU12;

// kernel: pixels written here, so the result takes the source's frame values afterwards;
// other rows finish the destination themselves.
struct Conversion {
  uint32_t from, to;
  void (*kernel)(Frame *, pelora_frame_t *);
  int (*own)(Frame *, pelora_frame_t *);
};

const Conversion kConversions[] = {
    {RGB, NV12, rgb_yuv2<k::rgbToNv12U8>, nullptr},
    {BGR, NV12, rgb_yuv2<k::bgrToNv12U8>, nullptr},
    {YU12, NV12, yu12_nv<k::yu12ToNv12U8>, nullptr},
    {GRAY, NV12, nullptr, gray_to_yuv},
    {NV21, NV12, convert_nv12_nv21, nullptr},
    {RGB, NV21, rgb_yuv2<k::rgbToNv21U8>, nullptr},
    {BGR, NV21, rgb_yuv2<k::bgrToNv21U8>, nullptr},
    {YU12, NV21, yu12_nv<k::yu12ToNv21U8>, nullptr},
    {GRAY, NV21, nullptr, gray_to_yuv},
    {NV12, NV21, convert_nv12_nv21, nullptr},
    {NV12, RGB, yuv2_rgb<k::nv12ToRgbU8>, nullptr},
    {NV21, RGB, yuv2_rgb<k::nv21ToRgbU8>, nullptr},
    {YU12, RGB, yuv3_rgb<k::yu12ToRgbU8>, nullptr},
    {BGR, RGB, packed<k::rgbToBgrU8>, nullptr},
    {GRAY, RGB, packed<k::grayToRgbU8>, nullptr},
    {NV12, BGR, yuv2_rgb<k::nv12ToBgrU8>, nullptr},
    {NV21, BGR, yuv2_rgb<k::nv21ToBgrU8>, nullptr},
    {YU12, BGR, yuv3_rgb<k::yu12ToBgrU8>, nullptr},
    {RGB, BGR, packed<k::rgbToBgrU8>, nullptr},
    {GRAY, BGR, packed<k::grayToBgrU8>, nullptr},
    {GRAY16LE, GRAY, gray16le_to_gray_stretch, nullptr},
    {RGB, GRAY, packed<k::rgbToGrayU8>, nullptr},
    {BGR, GRAY, packed<k::bgrToGrayU8>, nullptr},
    {NV12, GRAY, nullptr, yuv_luma_copy},
    {NV21, GRAY, nullptr, yuv_luma_copy},
    {YU12, GRAY, nullptr, yuv_luma_copy},
    {NV12, YU12, nv_yu12<k::nv12ToYu12U8>, nullptr},
    {NV21, YU12, nv_yu12<k::nv21ToYu12U8>, nullptr},
    {RGB, YU12, rgb_yuv3<k::rgbToYu12U8>, nullptr},
    {BGR, YU12, rgb_yuv3<k::bgrToYu12U8>, nullptr},
    {GRAY, YU12, nullptr, gray_to_yuv},
};

}  // namespace

int aux_host_cvt_color(const pelora_frame_t *src, pelora_frame_t *dst, uint32_t pixfmt) {
  for (const Conversion &c : kConversions) {
    if (c.from != src->pixfmt || c.to != pixfmt) continue;
    if (c.own) return c.own(src, dst);
    c.kernel(src, dst);
    inherit_frame_info(src, dst);
    return kOk;
  }
  AUX_HOST_LOG(ERR, "Unsupported frame convert from %s to %s!\n", fmt_name(src->pixfmt),
               fmt_name(pixfmt));
  return kUnsupported;
}

}  // namespace pelora::aux
