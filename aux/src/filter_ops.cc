// Direct operations over the border and filter kernels: pad, box filter, adaptive threshold.
#include "aux_internal.h"
#include "frame_kernels.h"

namespace pelora::aux {

// Pads, box-filters and adaptively thresholds host or device frames through the border and filter
// kernels. Each operation checks its arguments and offsets, prepares the destination, translates
// the border type and hands a lambda to run_cpu_op, which supplies host frames and finishes the
// result. The two filters may allocate their destination and must release it on every later
// failure; padding writes only into the caller's frame.
int32_t to_kernel_border_type(int32_t border_type) {
  switch (border_type) {
    case PELORA_BORDER_CONSTANT: return kernels::kBorderConstant;
    case PELORA_BORDER_REPLICATE: return kernels::kBorderReplicate;
    case PELORA_BORDER_REFLECT: return kernels::kBorderReflect;
    case PELORA_BORDER_REFLECT_101: return kernels::kBorderReflect101;
    default:
      AUX_LOG(ERR, "unknown border type\n");
      return kernels::kBorderConstant;
  }
}

namespace {

// Each format listed here has a nonzero channels_of value, so the default branch in the kernel
// switches is not reached after the format check.
const std::initializer_list<uint32_t> kFilterFormats = {
    PELORA_PIXFMT_GRAY, PELORA_PIXFMT_BGR24, PELORA_PIXFMT_BGRA, PELORA_PIXFMT_RGB24,
    PELORA_PIXFMT_ARGB};

// The kernels' extended images address rows of (width + margins) x channels bytes with 32-bit
// offsets.
bool fits_extended(const pelora_frame_t *src, int64_t kw, int64_t kh, const char *name) {
  // The margin is half the kernel on each side, rounded down: width 1920 with three channels and a
  // kernel 15 wide gives (1920 + 14) x 3 = 5802 bytes per row. The kernel sides arrive as 64-bit
  // values so that huge ones do not wrap: a width of 2147483647 on a 100-pixel gray row gives
  // 2147483746, which is rejected.
  const int64_t cn = pelora_frame_pixel_size(src->pixfmt);
  const int64_t row = (src->width + 2 * (kw / 2)) * cn, rows = src->height + 2 * (kh / 2);
  if (row >= (int64_t{1} << 31) || rows >= (int64_t{1} << 31)) {
    AUX_LOG(ERR, "[%s] kernel of %lld x %lld is too large for the frame\n", name,
            static_cast<long long>(kw), static_cast<long long>(kh));
    return false;
  }
  return true;
}

// The common end of the checks: a prepared destination failing the later checks is freed when
// the call allocated it.
int fail_prepared(pelora_frame_t **dst, bool allocated, int status) {
  // With allocated false the frame belongs to the caller and is left alone.
  if (allocated) pelora_frame_free(dst);
  return status;
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;
namespace k = pelora::aux::kernels;

PELORA_EXTERN_C PELORA_API int pelora_frame_pad(const pelora_frame_t *src, pelora_frame_t *dst,
                                                int border_type, uint8_t border_value) {
  static const char *const kName = "pelora_frame_pad";
  if (!src || !dst) return kInvalid;
  // Padding cannot shrink: the destination's size sets the padded size, and equal sides pass.
  if (dst->height < src->height || dst->width < src->width) return kInvalid;
  if (!fits_kernel_offsets(src, kName) || !fits_kernel_offsets(dst, kName)) return kInvalid;
  // The helpers take a pointer to a frame pointer. As dst is not NULL here, nothing is allocated,
  // which is why run_cpu_op is told false below.
  pelora_frame_t *d = dst;
  if (int status = prepare_cpu_op_frames(src, &d, kFilterFormats, kName, false)) return status;
  // Translated once before the kernel stage. An unknown type is logged and continues with constant
  // borders; it does not fail the call.
  const int32_t mode = to_kernel_border_type(border_type);
  return run_cpu_op(src, &d, false, kName, [&](const pelora_frame_t *s, pelora_frame_t *o) {
    const int32_t h = s->height, w = s->width, ss = s->stride[0];
    // Unlike in the filters, the destination's own sides go to the kernel, because they define the
    // area to fill.
    const int32_t oh = o->height, ow = o->width, os = o->stride[0];
    bool done = false;
    switch (channels_of(s->pixfmt)) {
      case 1: done = k::padU8C1(h, w, ss, s->plane[0], oh, ow, os, o->plane[0], mode, border_value); break;
      case 3: done = k::padU8C3(h, w, ss, s->plane[0], oh, ow, os, o->plane[0], mode, border_value); break;
      case 4: done = k::padU8C4(h, w, ss, s->plane[0], oh, ow, os, o->plane[0], mode, border_value); break;
      default: return kUnsupported;
    }
    // A kernel reports failure with false, which becomes kFailed and makes run_cpu_op skip the
    // upload and the frame info.
    return done ? kOk : kFailed;
  });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_box_filter(const pelora_frame_t *src,
                                                       pelora_size2d_t kernel_size, int normalize,
                                                       int border_type, pelora_frame_t **dst) {
  static const char *const kName = "pelora_frame_box_filter";
  if (!src || !dst) return kInvalid;
  // Rejects empty and negative kernel sides before any frame is allocated.
  if (kernel_size.width < 1 || kernel_size.height < 1) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  // Taken before the preparation, which may fill *dst; both failure exits below and run_cpu_op
  // rely on it.
  const bool allocated = *dst == nullptr;
  if (int status = prepare_cpu_op_frames(src, dst, kFilterFormats, kName, false)) {
    return fail_prepared(dst, allocated, status);
  }
  // Needs the prepared destination for its stride, so by now a new frame may exist and failure has
  // to go through fail_prepared.
  if (!fits_kernel_offsets(*dst, kName) ||
      !fits_extended(src, kernel_size.width, kernel_size.height, kName)) {
    return fail_prepared(dst, allocated, kInvalid);
  }
  const int32_t mode = to_kernel_border_type(border_type);
  const int32_t kw = kernel_size.width, kh = kernel_size.height;
  const bool norm = normalize != 0;
  return run_cpu_op(src, dst, allocated, kName, [&](const pelora_frame_t *s, pelora_frame_t *o) {
    const int32_t h = s->height, w = s->width, ss = s->stride[0], os = o->stride[0];
    bool done = false;
    switch (channels_of(s->pixfmt)) {
      case 1: done = k::boxFilterU8C1(h, w, ss, s->plane[0], kw, kh, norm, os, o->plane[0], mode); break;
      case 3: done = k::boxFilterU8C3(h, w, ss, s->plane[0], kw, kh, norm, os, o->plane[0], mode); break;
      case 4: done = k::boxFilterU8C4(h, w, ss, s->plane[0], kw, kh, norm, os, o->plane[0], mode); break;
      default: return kUnsupported;
    }
    return done ? kOk : kFailed;
  });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adaptive_threshold(
    const pelora_frame_t *src, double max_value, int adaptive_method, int threshold_type,
    int block_size, double delta, int border_type, pelora_frame_t **dst) {
  static const char *const kName = "pelora_frame_adaptive_threshold";
  if (!src || !dst) return kInvalid;
  // The block is limited to 2..15, so the extended image grows by at most 14 rows and 14 columns.
  if (block_size < 2 || block_size > 15) return kInvalid;
  // The kernel has no smoothing for other methods, no table for other types, and no Gaussian
  // of an even size.
  if (adaptive_method < 0 || adaptive_method > 1 || threshold_type < 0 || threshold_type > 1) {
    return kInvalid;
  }
  if (adaptive_method == 1 && block_size % 2 == 0) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  const bool allocated = *dst == nullptr;
  // Gray is the only format accepted, so the kernel call below needs no switch on channels.
  if (int status = prepare_cpu_op_frames(src, dst, {PELORA_PIXFMT_GRAY}, kName, false)) {
    return fail_prepared(dst, allocated, status);
  }
  if (!fits_kernel_offsets(*dst, kName) || !fits_extended(src, block_size, block_size, kName)) {
    return fail_prepared(dst, allocated, kInvalid);
  }
  const int32_t mode = to_kernel_border_type(border_type);
  // The lambda compares the frames it is given. For device frames those are the two host copies,
  // not the caller's frames.
  return run_cpu_op(src, dst, allocated, kName, [&](const pelora_frame_t *s, pelora_frame_t *o) {
    if (s->plane[0] == o->plane[0]) return kInvalid;  // the mean would be the pixel itself
    return k::adaptiveThreshold(s->height, s->width, s->stride[0], s->plane[0], o->stride[0],
                                o->plane[0], max_value, adaptive_method, threshold_type,
                                block_size, delta, mode)
               ? kOk
               : kFailed;
  });
}
