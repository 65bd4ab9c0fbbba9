// Direct operations over the statistics and intensity kernels.
#include "aux_internal.h"
#include "yew/cv/x86/meanstddev.h"

namespace pelora::aux {
namespace {

// Runs work on a host frame of src: a device frame is downloaded first (after the fallback
// notice) and the copy freed afterwards.
template <typename Work>
int run_on_host_source(const pelora_frame_t *src, const char *name, Work work) {
  if (!is_device(src)) return work(src);
  AUX_LOG(TRC, "Device api not support, fallback to CPU - [%s]!\n", name);
  HostFrames host;
  if (int status = pelora_frame_download(src, &host.src)) return status;
  return work(host.src);
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;
namespace k = yew::cv::x86;

PELORA_EXTERN_C PELORA_API int pelora_frame_mean_stddev(const pelora_frame_t *src, float *mean,
                                                        float *stddev, int mask_stride,
                                                        const uint8_t *mask, int per_channel) {
  static const char *const kName = "pelora_frame_mean_stddev";
  if (!src || !mean || !stddev) return kInvalid;
  int cn = 0;
  switch (src->pixfmt) {
    case PELORA_PIXFMT_GRAY: cn = 1; break;
    case PELORA_PIXFMT_BGR24:
    case PELORA_PIXFMT_RGB24: cn = 3; break;
    case PELORA_PIXFMT_BGRA:
    case PELORA_PIXFMT_ARGB: cn = 4; break;
    default: return kUnsupported;
  }
  if (!src->plane[0] && src->height > 0 && src->width > 0) return kInvalid;
  // A mask row shorter than the image row would be read past its end.
  if (mask && mask_stride < src->width) return kInvalid;
  if (!fits_kernel_offsets(src, kName)) return kInvalid;
  const uint8_t flag = per_channel != 0;
  return run_on_host_source(src, kName, [&](const pelora_frame_t *s) {
    const int32_t h = s->height, w = s->width, ss = s->stride[0];
    switch (cn) {
      case 1: return k::meanStdDevU8C1(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask);
      case 3: return k::meanStdDevU8C3(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask, flag);
      default: return k::meanStdDevU8C4(h, w, ss, s->plane[0], mean, stddev, mask_stride, mask, flag);
    }
  });
}
