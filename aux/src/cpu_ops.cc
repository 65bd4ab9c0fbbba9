// Frame operations that call their kernels directly on host frames.
#include <initializer_list>

#include "aux_internal.h"
#include "yew/cv/x86/geometry.h"

namespace pelora::aux {
namespace {

// The course's checks up to the kernel stage: the format list, then the destination.
int prepare_cpu_op_frames(const pelora_frame_t *src, pelora_frame_t **dst,
                          std::initializer_list<uint32_t> formats, const char *name,
                          bool in_place) {
  bool listed = false;
  for (uint32_t f : formats) listed |= f == src->pixfmt;
  if (!listed) {
    AUX_LOG(ERR, "%s unsupported format: [%s]\n", name, fmt_name(src->pixfmt));
    return kUnsupported;
  }
  // The required size is the source's, so a larger destination from the caller is accepted as
  // well.
  if (int status = prepare_required_frame(src, dst, {src->width, src->height}, name)) {
    return status;
  }
  if (!in_place) return kOk;
  // In-place work needs the source pixels in the destination. When both frames share the first
  // plane's address, stride and height, they are there already and the copy is skipped.
  if ((*dst)->height == src->height && (*dst)->plane[0] == src->plane[0] &&
      (*dst)->stride[0] == src->stride[0]) {
    AUX_LOG(TRC, "src and dst is same frame\n");
    return kOk;
  }
  AUX_LOG(TRC, "src and dst is NOT same frame, use frame copy\n");
  return pelora_frame_copy(src, dst);
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_flip(const pelora_frame_t *src, pelora_frame_t **dst,
                                                 int flip_code) {
  static const char *const kName = "pelora_frame_flip";
  if (!src || !dst) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  // Must be read before the preparation, which may store a new frame in *dst. Afterwards a
  // caller's frame, which must not be freed here, could not be told from a new one.
  const bool allocated = *dst == nullptr;
  int status = prepare_cpu_op_frames(src, dst,
                                     {PELORA_PIXFMT_GRAY, PELORA_PIXFMT_BGR24, PELORA_PIXFMT_BGRA,
                                      PELORA_PIXFMT_RGB24, PELORA_PIXFMT_ARGB},
                                     kName, false);
  // The destination needs its own check: a caller's frame may have a larger stride or more rows
  // than the source.
  if (status == kOk && !fits_kernel_offsets(*dst, kName)) status = kInvalid;
  if (status != kOk) {
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  namespace k = yew::cv::x86;
  // The sides come from the source and the strides from each frame, so in a larger destination
  // only a source-sized area is described to the kernel.
  return run_cpu_op(src, dst, allocated, kName, [&](const pelora_frame_t *s, pelora_frame_t *d) {
    const int32_t h = s->height, w = s->width, ss = s->stride[0], ds = d->stride[0];
    // Flipping moves whole pixels, so only the channel count selects the kernel and RGB and BGR
    // share one.
    switch (s->pixfmt) {
      case PELORA_PIXFMT_GRAY:
        k::flipU8C1(h, w, ss, s->plane[0], ds, d->plane[0], flip_code);
        return kOk;
      case PELORA_PIXFMT_RGB24:
      case PELORA_PIXFMT_BGR24:
        k::flipU8C3(h, w, ss, s->plane[0], ds, d->plane[0], flip_code);
        return kOk;
      case PELORA_PIXFMT_BGRA:
      case PELORA_PIXFMT_ARGB:
        k::flipU8C4(h, w, ss, s->plane[0], ds, d->plane[0], flip_code);
        return kOk;
      default:
        return kUnsupported;
    }
  });
}
