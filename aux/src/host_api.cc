// The host implementation table. Entries receive host frames and allocated destinations.
#include "aux_internal.h"
#include "frame_kernels.h"
#include "yew/cv/x86/geometry.h"
#include "yew/cv/x86/histogram.h"
#include "yew/cv/x86/warp.h"

namespace pelora::aux {
namespace {

namespace k = yew::cv::x86;

// Packed formats take the requested width, the planar ones the destination frame's (they differ
// only for a caller destination wider than requested).
int aux_host_resize(const pelora_frame_t *src, pelora_frame_t *dst, pelora_size2d_t size) {
  // The height is the requested one in every branch; only the width has two sources. Each plane
  // travels with its own stride, so padded rows and region views work.
  const int32_t sh = src->height, sw = src->width, th = size.height;
  const int32_t *ss = src->stride, *ds = dst->stride;
  uint8_t *const *sp = src->plane, *const *dp = dst->plane;
  // RGB24 and BGR24 share one kernel because interpolation treats the three channels alike,
  // whatever their order.
  switch (src->pixfmt) {
    case PELORA_PIXFMT_GRAY:
      kernels::resizeLinearU8C1(sh, sw, ss[0], sp[0], th, size.width, ds[0], dp[0]);
      break;
    case PELORA_PIXFMT_RGB24:
    case PELORA_PIXFMT_BGR24:
      kernels::resizeLinearU8C3(sh, sw, ss[0], sp[0], th, size.width, ds[0], dp[0]);
      break;
    case PELORA_PIXFMT_NV12:
      kernels::resizeLinearNV12(sh, sw, ss[0], sp[0], ss[1], sp[1], th, dst->width, ds[0], dp[0],
                                ds[1], dp[1]);
      break;
    case PELORA_PIXFMT_NV21:
      kernels::resizeLinearNV21(sh, sw, ss[0], sp[0], ss[1], sp[1], th, dst->width, ds[0], dp[0],
                                ds[1], dp[1]);
      break;
    case PELORA_PIXFMT_YU12:
      kernels::resizeLinearYU12(sh, sw, ss[0], sp[0], ss[1], sp[1], ss[2], sp[2], th, dst->width,
                                ds[0], dp[0], ds[1], dp[1], ds[2], dp[2]);
      break;
    // Returns before inherit_frame_info, so an unsupported format leaves the destination as the
    // caller passed it.
    default:
      AUX_HOST_LOG(ERR, "Resizing a frame in format [%s] is not supported yet!\n",
                   fmt_name(src->pixfmt));
      return kUnsupported;
  }
  // The kernels receive only sizes, strides and planes, so the source's frame values have to be
  // carried over separately, once the pixels are written.
  inherit_frame_info(src, dst);
  return kOk;
}

// Refuses every request without reading its arguments, which keeps this slot of the table callable
// and tells the caller through the status that nothing was cropped.
int aux_host_crop(const pelora_frame_t *, pelora_frame_t *, const pelora_area2d_t *) {
  return kUnsupported;
}

int aux_host_rotate(const pelora_frame_t *src, pelora_frame_t *dst, float angle_degrees) {
  // The cast drops the fraction toward zero: 90.9 runs as 90, while 89.9 runs as 89 and does not
  // count as a quarter turn below.
  const auto angle = static_cast<int32_t>(angle_degrees);
  const int32_t sh = src->height, sw = src->width;
  // The kernels fill exactly the size given them and read by it: pass the rotated source size,
  // never a larger caller destination's, so every read stays inside the source.
  const bool quarter = angle == 90 || angle == 270;
  // A quarter turn swaps the sides: a source 640 wide and 480 high gives dh = 640 and dw = 480 at
  // 90 degrees, but keeps dh = 480 and dw = 640 at 180.
  const int32_t dh = quarter ? sw : sh, dw = quarter ? sh : sw;
  const int32_t *ss = src->stride, *ds = dst->stride;
  uint8_t *const *sp = src->plane, *const *dp = dst->plane;
  switch (src->pixfmt) {
    case PELORA_PIXFMT_GRAY:
      k::rotateU8C1(sh, sw, ss[0], sp[0], dh, dw, ds[0], dp[0], angle);
      break;
    case PELORA_PIXFMT_RGB24:
    case PELORA_PIXFMT_BGR24:
      k::rotateU8C3(sh, sw, ss[0], sp[0], dh, dw, ds[0], dp[0], angle);
      break;
    case PELORA_PIXFMT_NV12:
      k::rotateNV12(sh, sw, ss[0], sp[0], ss[1], sp[1], dh, dw, ds[0], dp[0], ds[1], dp[1], angle);
      break;
    case PELORA_PIXFMT_NV21:
      k::rotateNV21(sh, sw, ss[0], sp[0], ss[1], sp[1], dh, dw, ds[0], dp[0], ds[1], dp[1], angle);
      break;
    case PELORA_PIXFMT_YU12:
      k::rotateYU12(sh, sw, ss[0], sp[0], ss[1], sp[1], ss[2], sp[2], dh, dw, ds[0], dp[0], ds[1],
                    dp[1], ds[2], dp[2], angle);
      break;
    default:
      AUX_HOST_LOG(ERR, "Rotating a frame in format [%s] is not supported yet!\n",
                   fmt_name(src->pixfmt));
      return kUnsupported;
  }
  inherit_frame_info(src, dst);
  return kOk;
}

// The bilinear warps with border type 0; the planar ones fill luma 0 and chroma 128 and take no
// border value. The destination's own size is the output size.
struct WarpKernels {
  // Argument order for all five pointers: source height and width, source stride and plane pairs,
  // destination height and width, destination stride and plane pairs, matrix, border type. The
  // sizes and strides are all int32_t, so a swapped pair still compiles.
  void (*c1)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t, uint8_t *,
             const float *, int32_t, uint8_t);
  void (*c3)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t, uint8_t *,
             const float *, int32_t, uint8_t);
  // Has the same type as nv21, which lets warp_frame pick either one in a single call expression.
  void (*nv12)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *, int32_t,
               int32_t, int32_t, uint8_t *, int32_t, uint8_t *, const float *, int32_t);
  void (*nv21)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *, int32_t,
               int32_t, int32_t, uint8_t *, int32_t, uint8_t *, const float *, int32_t);
  void (*yu12)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *, int32_t,
               const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
               uint8_t *, const float *, int32_t);
};

// Shared by both warps: picks the kernel by source format and returns false, with nothing written,
// when there is none. Logging and inherit_frame_info stay with the callers, since each has its own
// message. The parameter k hides the namespace alias k in this function, so k.c1 is a table
// member.
bool warp_frame(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix,
                uint8_t border_value, const WarpKernels &k) {
  const int32_t sh = src->height, sw = src->width, dh = dst->height, dw = dst->width;
  const int32_t *ss = src->stride, *ds = dst->stride;
  uint8_t *const *sp = src->plane, *const *dp = dst->plane;
  switch (src->pixfmt) {
    case PELORA_PIXFMT_GRAY:
      k.c1(sh, sw, ss[0], sp[0], dh, dw, ds[0], dp[0], matrix, 0, border_value);
      return true;
    case PELORA_PIXFMT_RGB24:
    case PELORA_PIXFMT_BGR24:
      k.c3(sh, sw, ss[0], sp[0], dh, dw, ds[0], dp[0], matrix, 0, border_value);
      return true;
    // border_value is not passed on here, so a caller's choice has no effect on planar frames.
    case PELORA_PIXFMT_NV12:
    case PELORA_PIXFMT_NV21:
      (src->pixfmt == PELORA_PIXFMT_NV12 ? k.nv12 : k.nv21)(sh, sw, ss[0], sp[0], ss[1], sp[1], dh,
                                                            dw, ds[0], dp[0], ds[1], dp[1], matrix,
                                                            0);
      return true;
    case PELORA_PIXFMT_YU12:
      k.yu12(sh, sw, ss[0], sp[0], ss[1], sp[1], ss[2], sp[2], dh, dw, ds[0], dp[0], ds[1], dp[1],
             ds[2], dp[2], matrix, 0);
      return true;
    default:
      return false;
  }
}

int aux_host_warpaffine(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix,
                        uint8_t border_value) {
  // Filled by position, so the order must follow the fields of WarpKernels. The NV12 and NV21
  // kernels have one type, as do the C1 and C3 ones, so exchanging two of them would compile and
  // run the wrong kernel.
  static const WarpKernels kAffine = {k::warpAffineLinearU8C1, k::warpAffineLinearU8C3,
                                      k::warpAffineLinearNV12, k::warpAffineLinearNV21,
                                      k::warpAffineLinearYU12};
  if (!warp_frame(src, dst, matrix, border_value, kAffine)) {
    AUX_HOST_LOG(ERR, "Do WarpAffine transform for a frame in format [%s] is not supported yet!\n",
                 fmt_name(src->pixfmt));
    return kUnsupported;
  }
  inherit_frame_info(src, dst);
  return kOk;
}

int aux_host_warpperspective(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix,
                             uint8_t border_value) {
  // These kernels have the same signatures as the affine ones, so the compiler cannot tell the two
  // sets apart; only the names here make this warp a perspective one.
  static const WarpKernels kPerspective = {
      k::warpPerspectiveLinearU8C1, k::warpPerspectiveLinearU8C3, k::warpPerspectiveLinearNV12,
      k::warpPerspectiveLinearNV21, k::warpPerspectiveLinearYU12};
  if (!warp_frame(src, dst, matrix, border_value, kPerspective)) {
    AUX_HOST_LOG(ERR,
                 "Do warpperspective transform for a frame in format [%s] is not supported yet!\n",
                 fmt_name(src->pixfmt));
    return kUnsupported;
  }
  inherit_frame_info(src, dst);
  return kOk;
}

// The front end hands it GREY frames of one size only.
int aux_host_equalize_hist(const pelora_frame_t *src, pelora_frame_t *dst) {
  // Only the source's size is passed, and it bounds the writes too, so the equal sizes are what
  // keep the kernel inside the destination.
  k::equalizeHistU8C1(src->height, src->width, src->stride[0], src->plane[0], dst->stride[0],
                      dst->plane[0]);
  return kOk;
}

}  // namespace

// Filled by position: the order must match the members of aux_device_api_t. The entries defined
// above have internal linkage, so other source files reach them through this table.
const aux_device_api_t aux_host_api = {
    aux_host_resize,        aux_host_crop,          aux_host_rotate,
    aux_host_warpaffine,    aux_host_warpperspective, aux_host_cvt_color,
    aux_host_equalize_hist, frame_utils_cpu_to_tensor, aux_host_transform_to_tensor_batch,
};

}  // namespace pelora::aux
