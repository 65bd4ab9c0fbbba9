// The checks every frame operation runs before it touches pixels.
#include <algorithm>

#include "aux_internal.h"

namespace pelora::aux {

// Vets and prepares frames before pixel work, and holds the crop built on those checks. Control in
// prepare_required_frame runs from the source's sides to the destination's match or allocation,
// then to the destination's sides. frame_crop_inner goes through it only when the region sticks
// out of the source; it then copies the overlap between two views and passes on the frame info. No
// state is kept between calls: a nonzero status or false is the signal to stop, and mismatches are
// also logged.
int check_frame_fmt_for_tensor_color(uint32_t pixfmt, uint32_t color, const char *name) {
  const bool packed = pixfmt == PELORA_PIXFMT_RGB24 || pixfmt == PELORA_PIXFMT_BGR24;
  if (color == PELORA_TENSOR_COLOR_BGR || color == PELORA_TENSOR_COLOR_RGB) {
    // RGB and BGR frames both pass for either colour tensor, so a differing channel order is not
    // an error here.
    if (!packed) {
      AUX_LOG(ERR, "[%s] RGB/GBR tensor needs RGB/BGR frame, given frame's format: %s\n", name,
              fmt_name(pixfmt));
      return kUnsupported;
    }
  } else if (color == PELORA_TENSOR_COLOR_GRAY) {
    if (!packed && pixfmt != PELORA_PIXFMT_GRAY) {
      AUX_LOG(ERR, "[%s] GRAY tensor needs RGB/BGR/GRAY frame, given frame's format: %s\n", name,
              fmt_name(pixfmt));
      return kUnsupported;
    }
  } else {
    AUX_LOG(ERR, "[%s] Unknown tensor color type: %d\n", name, static_cast<int>(color));
    return kUnsupported;
  }
  return kOk;
}

bool check_yuv_even_size(const pelora_frame_t *frame, const char *name) {
  const uint32_t f = frame->pixfmt;
  // These formats store chroma at half width and half height, so an odd side has no whole number
  // of chroma samples. Other formats pass with any size.
  if ((f == PELORA_PIXFMT_NV12 || f == PELORA_PIXFMT_NV21 || f == PELORA_PIXFMT_YU12) &&
      ((frame->width & 1) || (frame->height & 1))) {
    AUX_LOG(ERR,
            "[%s] Width and height should be even numbers for NV21/12 or YU12, current "
            "frame:\n\twidth: %d\n\theight: %d\n",
            name, frame->width, frame->height);
    return false;
  }
  return true;
}

int prepare_required_frame(const pelora_frame_t *src, pelora_frame_t **dst,
                           pelora_size2d_t required, const char *name) {
  if (!src || !dst) return kInvalid;
  if (!check_yuv_even_size(src, name)) return kInvalid;
  if (const pelora_frame_t *given = *dst) {
    // Memory type and format must be equal, but the given frame may be larger than required: a
    // 640x480 frame serves a 320x240 request, while 640x200 fails on height.
    if (pelora_frame_mem_type(given) != pelora_frame_mem_type(src) ||
        given->pixfmt != src->pixfmt || given->width < required.width ||
        given->height < required.height) {
      AUX_LOG(ERR,
              "[%s] Required_frame and given_frame not "
              "match:\n\treq:\tgiven:\nmem:\t%d\t%d\nfmt:\t%s\t%s\nwidth:\t%d\t%d\nheight:\t%d\t%"
              "d\n",
              name, pelora_frame_mem_type(src), pelora_frame_mem_type(given),
              fmt_name(src->pixfmt), fmt_name(given->pixfmt), required.width, given->width,
              required.height, given->height);
      return kInvalid;
    }
  } else {
    *dst = pelora_frame_alloc(pelora_frame_mem_type(src), src->pixfmt, required.width,
                              required.height, nullptr, src->user_value);
    if (!*dst) return kFailed;
  }
  // The required size may be odd even when the source is even, so the result is checked too. A
  // frame allocated above stays in *dst when this check fails; a caller that passed NULL has to
  // free it, as pelora_frame_flip does.
  return check_yuv_even_size(*dst, name) ? kOk : kInvalid;
}

int is_same_frame_fmt_and_memtype(const pelora_frame_t *required, const pelora_frame_t *given,
                                  const char *name) {
  if (pelora_frame_mem_type(required) != pelora_frame_mem_type(given) ||
      required->pixfmt != given->pixfmt) {
    AUX_LOG(ERR,
            "[%s] Required_frame and given_frame not "
            "match:\n\treq:\tgiven:\nmem:\t%d\t%d\nfmt:\t%s\t%s\n",
            name, pelora_frame_mem_type(required), pelora_frame_mem_type(given),
            fmt_name(required->pixfmt), fmt_name(given->pixfmt));
    return kFailed;
  }
  if (!check_yuv_even_size(required, "is_same_frame_fmt_and_memtype") ||
      !check_yuv_even_size(given, "is_same_frame_fmt_and_memtype")) {
    return kFailed;
  }
  return kOk;
}

int frame_crop_inner(const pelora_frame_t *src, pelora_frame_t **dst,
                     const pelora_area2d_t *region) {
  // A region wholly inside the source is copied through a view, and *dst goes to pelora_frame_copy
  // without prepare_required_frame. The other path needs a destination of the full region size
  // first, because only part of it will be written.
  const int32_t x = region->left, y = region->top, w = region->width, h = region->height;
  // 64-bit sums: a region near INT32_MAX must not wrap into "inside".
  if (x >= 0 && y >= 0 && int64_t{x} + w <= src->width && int64_t{y} + h <= src->height) {
    pelora_frame_t *view = pelora_frame_roi(src, *region);
    const int status = pelora_frame_copy(view, dst);
    pelora_frame_free(&view);
    return status;
  }
  if (int status = prepare_required_frame(src, dst, {w, h}, "frame_crop_inner")) return status;
  // Clip the region to the source. With a 100x80 source and region {-10, 5, 50, 40}, x runs from 0
  // to 40 and y from 5 to 45, so the overlap is 40x40.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + w, src->width);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + h, src->height);
  pelora_frame_t *a = nullptr, *b = nullptr;
  if (x1 > x0 && y1 > y0) {
    const auto cw = static_cast<int32_t>(x1 - x0), ch = static_cast<int32_t>(y1 - y0);
    a = pelora_frame_roi(src, {static_cast<int32_t>(x0), static_cast<int32_t>(y0), cw, ch});
    // The overlap keeps its place within the region: in the example above it starts at column 0 -
    // (-10) = 10 and row 0 of *dst. The 10 columns to its left are not written here.
    b = pelora_frame_roi(*dst, {static_cast<int32_t>(x0 - x), static_cast<int32_t>(y0 - y), cw, ch});
  }
  int status = kInvalid;
  // A region with no overlap, such as left = 200 on a source 100 wide, leaves both views NULL and
  // ends as kInvalid.
  if (!a || !b) {
    AUX_LOG(ERR,
            "[%s] Illegal RoI. Cannot get sub frame of Area2D{%d, %d, %d, %d} from frame of "
            "Size2D{ %d, %d }!\n",
            "frame_crop_inner", x, y, w, h, src->width, src->height);
  } else {
    // With both views present the copy lands inside *dst; a missing view must not let the copy
    // allocate a frame of its own and report success.
    status = pelora_frame_copy(a, &b);
  }
  pelora_frame_free(&a);
  pelora_frame_free(&b);
  inherit_frame_info(src, *dst);
  return status;
}

void inherit_frame_info(const pelora_frame_t *src, pelora_frame_t *dst) {
  dst->reserved = src->reserved;
  dst->user_value = src->user_value;
  if (!dst->extra_info && src->extra_info) dst->extra_info = pelora_buffer_duplicate(src->extra_info);
}

bool fits_kernel_offsets(const pelora_frame_t *frame, const char *name) {
  // The plane count is clamped to 0..3 to bound the index into stride.
  const int planes = static_cast<int>(std::min<int64_t>(std::max<int64_t>(frame->plane_num, 0), 3));
  for (int p = 0; p < planes; ++p) {
    // Planes after the first are counted with half the rows. The product is 64-bit, so a plane of
    // 32768 rows with stride 65536 gives exactly 2^31 and is rejected instead of wrapping.
    const int64_t rows = p == 0 ? frame->height : frame->height / 2;
    const int64_t bytes = rows * static_cast<int64_t>(frame->stride[p]);
    if (bytes >= (int64_t{1} << 31)) {
      AUX_LOG(ERR, "[%s] frame plane %d of %lld bytes is too large for the kernels\n", name, p,
              static_cast<long long>(bytes));
      return false;
    }
  }
  return true;
}

}  // namespace pelora::aux
