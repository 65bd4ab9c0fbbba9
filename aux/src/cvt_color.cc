// pelora_frame_cvt_color: the destination rule, the shortcuts that need no pixel work, and
// the host table's colour conversion (cvt_color) for everything else.
#include "aux_internal.h"

namespace pelora::aux {
namespace {

// Converts a frame to another pixel format, avoiding pixel work where it can. A caller's
// destination must match exactly and is filled by copy or conversion; with no destination, the
// result is a luma view, a reference to the source or a newly allocated frame. Only conversions
// that remain after these shortcuts reach the host table, with device frames taken through host
// copies by run_on_host.
bool is_yuv420(uint32_t pixfmt) {
  return pixfmt == PELORA_PIXFMT_NV12 || pixfmt == PELORA_PIXFMT_NV21 ||
         pixfmt == PELORA_PIXFMT_YU12;
}

// A caller's destination must match exactly: memory type, target format, width and height.
bool destination_matches(const pelora_frame_t *src, const pelora_frame_t *given, uint32_t pixfmt,
                         const char *name) {
  // Stricter than prepare_required_frame: a larger destination is refused here.
  if (pelora_frame_mem_type(src) == pelora_frame_mem_type(given) && given->pixfmt == pixfmt &&
      given->width == src->width && given->height == src->height) {
    return true;
  }
  AUX_LOG(ERR,
          "[%s] Required_frame and given_frame not match:\n\treq:\tgiven:\nmem:\t%d\t%d\nfmt:\t%s\t"
          "%s\nwidth:\t%d\t%d\nheight:\t%d\t%d\n",
          name, pelora_frame_mem_type(src), pelora_frame_mem_type(given), fmt_name(pixfmt),
          fmt_name(given->pixfmt), src->width, given->width, src->height, given->height);
  return false;
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_cvt_color(const pelora_frame_t *src,
                                                      pelora_frame_t **dst, uint32_t pixfmt) {
  static const char *const kName = "pelora_frame_cvt_color";
  if (!src || !dst || src->pixfmt == PELORA_PIXFMT_NONE) return kInvalid;
  // No kernel may see an odd 4:2:0 side or a plane beyond 32-bit offsets.
  if (!check_yuv_even_size(src, kName) || !fits_kernel_offsets(src, kName)) return kInvalid;
  bool allocated = false;
  if (*dst) {
    if (!destination_matches(src, *dst, pixfmt, kName)) return kInvalid;
    if (!check_yuv_even_size(*dst, kName) || !fits_kernel_offsets(*dst, kName)) return kInvalid;
    if (pixfmt == src->pixfmt) {
      AUX_LOG(DBG,
              "[%s] Converting a frame to the same color space, degrade to pelora_frame_copy to "
              "speed up!\n",
              kName);
      // The caller already owns a frame, so the pixels have to be copied into it; a reference
      // would replace that frame.
      return pelora_frame_copy(src, dst);
    }
  } else if (is_yuv420(src->pixfmt) && pixfmt == PELORA_PIXFMT_GRAY) {
    *dst = luma_view(src);
    // The luma plane of a 4:2:0 frame already is the gray image. The result shares the source's
    // buffers, so writing to it changes the source's luma.
    return *dst ? kOk : kFailed;
  } else if (pixfmt == src->pixfmt) {
    AUX_LOG(TRC,
            "[%s] Converting a frame to the same color space, degrade to pelora_frame_ref to "
            "speed up!\n",
            kName);
    *dst = pelora_frame_ref(src);
    return *dst ? kOk : kFailed;
  } else {
    *dst = pelora_frame_alloc(pelora_frame_mem_type(src), pixfmt, src->width, src->height,
                              nullptr, src->user_value);
    if (!*dst) return kFailed;
    // Set only for the frame allocated just above, so that the cleanup after a failed conversion
    // cannot free a caller's destination.
    allocated = true;
  }
  // Logged as an error, yet the call goes on: run_on_host downloads the frames, converts them and
  // uploads the result.
  if (is_device(src)) AUX_LOG(ERR, "No device api found, pls rebuild with [-DPELORA_DEVICE=...]!\n");
  const int status = run_on_host(src, dst, kName, [&](const pelora_frame_t *s, pelora_frame_t *d) {
    return aux_host_api.cvt_color(s, d, pixfmt);
  });
  if (status != kOk && allocated) pelora_frame_free(dst);
  return status;
}
