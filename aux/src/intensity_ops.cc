// Direct operations over the statistics and intensity kernels.
#include "aux_internal.h"
#include "frame_kernels.h"

namespace pelora::aux {
namespace {

// Runs work on a host frame of src: a device frame is downloaded first (after the fallback
// notice) and the copy freed afterwards.
template <typename Work>
int run_on_host_source(const pelora_frame_t *src, const char *name, Work work) {
  // A host frame goes straight to work, with no notice and no copy.
  if (!is_device(src)) return work(src);
  AUX_LOG(TRC, "Device api not support, fallback to CPU - [%s]!\n", name);
  // host owns the downloaded frame and must outlive work, which reads its pixels; leaving the
  // scope releases it on the failure return as well.
  HostFrames host;
  if (int status = pelora_frame_download(src, &host.src)) return status;
  return work(host.src);
}

// Formats with one, three or four channels, for operations that have a kernel for each count.
const std::initializer_list<uint32_t> kAllFormats = {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_BGR24,
                                                     PELORA_PIXFMT_BGRA, PELORA_PIXFMT_RGB24,
                                                     PELORA_PIXFMT_ARGB};
// The brightness, contrast, saturation and hue kernels are three-channel ones, so gray and
// four-channel frames are kept away from them by this list.
const std::initializer_list<uint32_t> kColourFormats = {PELORA_PIXFMT_BGR24, PELORA_PIXFMT_RGB24};

// The in-place course: the source copied into the destination (unless it is the source), then
// kernel(height, width, stride, pixels, channels) over the whole destination. The kernel returns
// a status.
template <typename Kernel>
int adjust_in_place(const pelora_frame_t *src, pelora_frame_t **dst,
                    std::initializer_list<uint32_t> formats, const char *name, Kernel kernel) {
  // This runs before anything is allocated, so the early return has nothing to free.
  if (!fits_kernel_offsets(src, name)) return kInvalid;
  // Ownership has to be noted before the prepare step, which may fill *dst; afterwards a frame
  // allocated here looks the same as one the caller passed in.
  const bool allocated = *dst == nullptr;
  // The final true asks for the source pixels to be in the destination, since the kernel reads and
  // writes that one buffer. pelora_frame_add_weighted passes false because its kernels read both
  // sources directly.
  int status = prepare_cpu_op_frames(src, dst, formats, name, true);
  // The destination is tested apart from the source because a caller's frame may have a different
  // stride.
  if (status == kOk && !fits_kernel_offsets(*dst, name)) status = kInvalid;
  if (status != kOk) {
    // A frame the caller supplied stays theirs on failure; one made during this call is released
    // here.
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  // The lambda ignores its source argument: the pixels are already in d, and the sizes and stride
  // are taken from d too, so they match the buffer being changed.
  return run_cpu_op(src, dst, allocated, name, [&](const pelora_frame_t *, pelora_frame_t *d) {
    const int32_t cn = channels_of(d->pixfmt);
    if (cn == 0) return kUnsupported;
    return kernel(d->height, d->width, d->stride[0], d->plane[0], cn);
  });
}

// The factor adjustments: a negative factor is refused, the kernel runs in place on the copy.
template <void (*Kernel)(int32_t, int32_t, int32_t, uint8_t *, float)>
int adjust_by_factor(const pelora_frame_t *src, pelora_frame_t **dst, float factor,
                     const char *name) {
  // The pointers are tested here because adjust_in_place dereferences both src and dst. A factor
  // of 0 is accepted.
  if (!src || !dst || factor < 0) return kInvalid;
  return adjust_in_place(src, dst, kColourFormats, name,
                         [&](int32_t h, int32_t w, int32_t s, uint8_t *p, int32_t) {
                           // Kernel is a template argument returning void, so the wrapper supplies
                           // the status adjust_in_place expects. The channel count is dropped
                           // because kColourFormats admits three-channel formats alone.
                           Kernel(h, w, s, p, factor);
                           return kOk;
                         });
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;
namespace k = pelora::aux::kernels;

PELORA_EXTERN_C PELORA_API int pelora_frame_mean_stddev(const pelora_frame_t *src, float *mean,
                                                        float *stddev, int mask_stride,
                                                        const uint8_t *mask, int per_channel) {
  static const char *const kName = "pelora_frame_mean_stddev";
  // All three pointers are required, whereas mask may be null, in which case mask_stride is not
  // examined.
  if (!src || !mean || !stddev) return kInvalid;
  const int32_t cn = channels_of(src->pixfmt);
  if (cn == 0) return kUnsupported;
  // A frame without pixels may have a null plane; one with a positive height and width may not.
  if (!src->plane[0] && src->height > 0 && src->width > 0) return kInvalid;
  // A mask row shorter than the image row would be read past its end.
  if (mask && mask_stride < src->width) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  // Comparing with zero before narrowing matters: a per_channel of 256 cast straight to uint8_t
  // would become 0, while this gives 1.
  const uint8_t flag = per_channel != 0;
  // Only the image is downloaded for a device frame. mask, mean and stddev are passed on as they
  // are, so they must point to host memory in either case.
  return run_on_host_source(src, kName, [&](const pelora_frame_t *s) {
    // Sizes and stride are read again from s, because a downloaded copy may have a different
    // stride from src.
    const int32_t h = s->height, w = s->width, ss = s->stride[0];
    switch (cn) {
      // With a single channel there is nothing to choose between per-channel and joint results, so
      // this kernel takes no flag.
      case 1: return k::meanStdDevU8C1(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask);
      case 3: return k::meanStdDevU8C3(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask, flag);
      // A channel count of 0 was refused above, so the default serves the four-channel formats.
      // Each kernel's own status is what the caller receives.
      default: return k::meanStdDevU8C4(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask, flag);
    }
  });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adjust_brightness(const pelora_frame_t *src,
                                                              pelora_frame_t **dst, float factor) {
  // The kernel is chosen at compile time; the checks, the copy and the clean-up are all in
  // adjust_by_factor.
  return adjust_by_factor<k::adjustBrightnessU8C3>(src, dst, factor,
                                                 "pelora_frame_adjust_brightness");
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adjust_contrast(const pelora_frame_t *src,
                                                            pelora_frame_t **dst, float factor) {
  return adjust_by_factor<k::adjustContrastU8C3>(src, dst, factor, "pelora_frame_adjust_contrast");
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adjust_saturation(const pelora_frame_t *src,
                                                              pelora_frame_t **dst, float factor) {
  return adjust_by_factor<k::adjustSaturationU8C3>(src, dst, factor,
                                                 "pelora_frame_adjust_saturation");
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adjust_hue(const pelora_frame_t *src,
                                                       pelora_frame_t **dst, float shift) {
  // The range is closed, so shifts of exactly -0.5 and 0.5 are accepted. It is tested before a
  // destination is allocated.
  if (!src || !dst || shift < -0.5f || shift > 0.5f) return kInvalid;
  return adjust_in_place(src, dst, kColourFormats, "pelora_frame_adjust_hue",
                         [&](int32_t h, int32_t w, int32_t s, uint8_t *p, int32_t) {
                           // This kernel reports success as a bool, which is turned into a status;
                           // the factor kernels return nothing and so cannot fail this way.
                           return k::adjustHueU8C3(h, w, s, p, shift) ? kOk : kFailed;
                         });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_adjust_gamma(const pelora_frame_t *src,
                                                         pelora_frame_t **dst, float gamma,
                                                         float gain) {
  if (!src || !dst) return kInvalid;
  // Unlike the other adjustments, gamma has kernels for one, three and four channels, hence the
  // wider format list.
  return adjust_in_place(src, dst, kAllFormats, "pelora_frame_adjust_gamma",
                         [&](int32_t h, int32_t w, int32_t s, uint8_t *p, int32_t cn) {
                           // adjust_in_place has already turned away a channel count of 0, and the
                           // three tests exclude one another, so at most one kernel runs.
                           if (cn == 1) k::adjustGammaU8C1(h, w, s, p, gamma, gain);
                           if (cn == 3) k::adjustGammaU8C3(h, w, s, p, gamma, gain);
                           if (cn == 4) k::adjustGammaU8C4(h, w, s, p, gamma, gain);
                           return kOk;
                         });
}

PELORA_EXTERN_C PELORA_API int pelora_frame_add_weighted(const pelora_frame_t *src1, float alpha,
                                                         const pelora_frame_t *src2, float beta,
                                                         float gamma, pelora_frame_t **dst) {
  static const char *const kName = "pelora_frame_add_weighted";
  if (!src1 || !src2 || !dst) return kInvalid;
  // blend takes the height, width and channel count from the first source and applies them to
  // both, so any difference in size or format would misread the second one. Equal memory types let
  // one is_device test below stand for both sources.
  if (src2->width != src1->width || src2->height != src1->height ||
      src2->pixfmt != src1->pixfmt || pelora_frame_mem_type(src2) != pelora_frame_mem_type(src1)) {
    return kInvalid;
  }
  if (!fits_kernel_offsets(src1, kName) || !fits_kernel_offsets(src2, kName)) return kInvalid;
  // Read before the prepare step for the same reason as in adjust_in_place: it decides who frees
  // *dst on failure.
  const bool allocated = *dst == nullptr;
  int status = prepare_cpu_op_frames(src1, dst, kAllFormats, kName, false);
  if (status == kOk && !fits_kernel_offsets(*dst, kName)) status = kInvalid;
  if (status != kOk) {
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  // Works on host frames only. The three strides are kept apart because frames of equal size may
  // still be padded differently.
  auto blend = [&](const pelora_frame_t *a, const pelora_frame_t *b, pelora_frame_t *o) {
    const int32_t h = a->height, w = a->width, sa = a->stride[0], sb = b->stride[0];
    const int32_t so = o->stride[0];
    switch (channels_of(a->pixfmt)) {
      case 1: k::addWeightedU8C1(h, w, sa, a->plane[0], alpha, sb, b->plane[0], beta, gamma, so, o->plane[0]); return kOk;
      case 3: k::addWeightedU8C3(h, w, sa, a->plane[0], alpha, sb, b->plane[0], beta, gamma, so, o->plane[0]); return kOk;
      case 4: k::addWeightedU8C4(h, w, sa, a->plane[0], alpha, sb, b->plane[0], beta, gamma, so, o->plane[0]); return kOk;
      default: return kUnsupported;
    }
  };
  if (!is_device(src1)) {
    status = blend(src1, src2, *dst);
  } else {
    AUX_LOG(TRC, "Device api not support, fallback to CPU - [%s]!\n", kName);
    HostFrames host;
    status = pelora_frame_download(src1, &host.src);
    if (status == kOk) status = pelora_frame_download(src2, &host.src2);
    // Downloading the destination gives blend a host frame to write into; the result goes back
    // with the upload below. Each step runs only if the one before succeeded, so a failed transfer
    // never leads to an upload.
    if (status == kOk) status = pelora_frame_download(*dst, &host.dst);
    if (status == kOk) status = blend(host.src, host.src2, host.dst);
    if (status == kOk) status = pelora_frame_upload(host.dst, dst);
  }
  // Reached from both branches, so a failed blend, download or upload all release a destination
  // made in this call.
  if (status != kOk) {
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  // The condition governs the message alone; the frame information is passed on after it in either
  // case.
  if (!(*dst)->extra_info) {
    AUX_LOG(TRC, "[%s] dst image has no extra_info, copy src1's extra_info to dst's extra_info\n",
            kName);
  }
  inherit_frame_info(src1, *dst);
  return kOk;
}
