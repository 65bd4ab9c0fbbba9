// pelora_frame_dilate and pelora_frame_erode: the morphology kernels on host frames.
#include <cstring>

#include "aux_internal.h"
#include "yew/cv/x86/morph.h"

namespace pelora::aux {
namespace {

using MorphKernel = void (*)(int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t,
                             const uint8_t *, int32_t, uint8_t *, int32_t, int32_t);

// One kernel per channel count for a single operation, so that dilate and erode can share
// frame_morph and differ only in this table.
struct MorphKernels {
  MorphKernel c1, c3, c4;
};

// A null result means the format has no kernel. Channel order does not matter here: BGR24 and
// RGB24 share c3, BGRA and ARGB share c4.
MorphKernel kernel_for(const MorphKernels &k, uint32_t pixfmt) {
  switch (pixfmt) {
    case PELORA_PIXFMT_GRAY: return k.c1;
    case PELORA_PIXFMT_BGR24:
    case PELORA_PIXFMT_RGB24: return k.c3;
    case PELORA_PIXFMT_BGRA:
    case PELORA_PIXFMT_ARGB: return k.c4;
    default: return nullptr;
  }
}

// First-plane bytes a frame's pixels span.
bool overlaps(const pelora_frame_t *a, const pelora_frame_t *b) {
  // The last row counts its pixels but not its padding. With height 3, stride 64 and 20 pixels of
  // 3 bytes the span is 2 * 64 + 60 = 188 bytes, not 192.
  auto span = [](const pelora_frame_t *f) {
    return static_cast<uint64_t>(f->height - 1) * static_cast<uint64_t>(f->stride[0]) +
           static_cast<uint64_t>(f->width) * pelora_frame_pixel_size(f->pixfmt);
  };
  const uint8_t *pa = a->plane[0], *pb = b->plane[0];
  // Both ranges are half open, so a frame that starts exactly where the other ends does not
  // overlap it. Two side-by-side regions of one image do count as overlapping although they share
  // no pixel; that costs a copy but leaves the result right.
  return pa < pb + span(b) && pb < pa + span(a);
}

int frame_morph(const char *name, const MorphKernels &kernels, const pelora_frame_t *src,
                pelora_size2d_t ksize, const uint8_t *mask, pelora_frame_t **dst,
                int32_t border_type, int32_t border_value) {
  if (!src || !dst || !mask) return kInvalid;
  if (ksize.width < 1 || ksize.height < 1) return kInvalid;
  if (!fits_kernel_offsets(src, name)) return kInvalid;
  // The format is refused before a destination exists, so this return needs no clean-up.
  if (!kernel_for(kernels, src->pixfmt)) {
    AUX_LOG(ERR, "%s unsupported format: [%s]\n", name, fmt_name(src->pixfmt));
    return kUnsupported;
  }
  const bool allocated = *dst == nullptr;
  // Morphology keeps the image size, so the destination is requested with the source's width and
  // height.
  int status = prepare_required_frame(src, dst, {src->width, src->height}, name);
  if (status == kOk && !fits_kernel_offsets(*dst, name)) status = kInvalid;
  if (status != kOk) {
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  const int32_t kernel_border = to_kernel_border_type(border_type);
  return run_cpu_op(src, dst, allocated, name, [&](const pelora_frame_t *s, pelora_frame_t *d) {
    // Looked up on the frame actually handed over, which for a device source need not be src
    // itself.
    MorphKernel kernel = kernel_for(kernels, s->pixfmt);
    if (!kernel) return kUnsupported;
    // The kernels read neighbours after writing a pixel: a destination sharing the source's
    // memory works from a private copy of the source.
    pelora_frame_t *copy = nullptr;
    // The test is made on the frames the kernel will use, so device frames are judged by their
    // host copies rather than by their own addresses.
    if (overlaps(s, d)) {
      copy = pelora_frame_duplicate(s);
      if (!copy) return kFailed;
      // From here the kernel reads the duplicate while d still receives the output. When nothing
      // overlaps, copy stays null and s is unchanged.
      s = copy;
    }
    // The source comes first, then the structuring element's size and bytes, then the destination
    // and the border settings. The kernel returns nothing, so reaching the end counts as success.
    kernel(s->height, s->width, s->stride[0], s->plane[0], ksize.width, ksize.height, mask,
           d->stride[0], d->plane[0], kernel_border, border_value);
    pelora_frame_free(&copy);
    return kOk;
  });
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_dilate(const pelora_frame_t *src,
                                                   pelora_size2d_t kernel_size,
                                                   const uint8_t *kernel, pelora_frame_t **dst,
                                                   int border_type, int border_value) {
  namespace k = yew::cv::x86;
  // The order must follow the members c1, c3, c4: all three have the same type, so a swapped pair
  // would compile and run the wrong kernel.
  static const MorphKernels kDilate = {k::dilateU8C1, k::dilateU8C3, k::dilateU8C4};
  return frame_morph("pelora_frame_dilate", kDilate, src, kernel_size, kernel, dst, border_type,
                     border_value);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_erode(const pelora_frame_t *src,
                                                  pelora_size2d_t kernel_size,
                                                  const uint8_t *kernel, pelora_frame_t **dst,
                                                  int border_type, int border_value) {
  namespace k = yew::cv::x86;
  // Same member order as kDilate; everything after the choice of table is shared.
  static const MorphKernels kErode = {k::erodeU8C1, k::erodeU8C3, k::erodeU8C4};
  return frame_morph("pelora_frame_erode", kErode, src, kernel_size, kernel, dst, border_type,
                     border_value);
}
