// Shared inside pelora_aux: the log helpers, the common frame checks and the host table.
#ifndef AUX_INTERNAL_H
#define AUX_INTERNAL_H

#include <stdint.h>

#include <initializer_list>

#include "pelora/pelora_aux.h"
#include "pelora/pelora_buffer.h"
#include "pelora/pelora_frame.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_tensor.h"

#define AUX_LOG(level, ...) PELORA_LOG_TAGGED(PELORA_LOG_##level, "aux", __VA_ARGS__)
#define AUX_HOST_LOG(level, ...) PELORA_LOG_TAGGED(PELORA_LOG_##level, "aux.host", __VA_ARGS__)

namespace pelora::aux {

constexpr int kOk = 0;
constexpr int kInvalid = -1;
constexpr int kFailed = -4;
constexpr int kUnsupported = -1000;

inline const char *fmt_name(uint32_t pixfmt) { return pelora_frame_pixfmt_to_string(pixfmt); }

// Channels of the interleaved formats the direct operations' kernels take (0 for others).
inline int32_t channels_of(uint32_t pixfmt) {
  switch (pixfmt) {
    case PELORA_PIXFMT_GRAY: return 1;
    case PELORA_PIXFMT_RGB24:
    case PELORA_PIXFMT_BGR24: return 3;
    case PELORA_PIXFMT_BGRA:
    case PELORA_PIXFMT_ARGB: return 4;
    default: return 0;
  }
}

// 0, or -1000 with a message when the format cannot fill a tensor of the colour.
int check_frame_fmt_for_tensor_color(uint32_t pixfmt, uint32_t color, const char *name);
// False, with a message, for an NV12, NV21 or YU12 frame with an odd side.
bool check_yuv_even_size(const pelora_frame_t *frame, const char *name);
// Checks *dst against what an operation on src needs, or allocates it: 0, -1 or -4.
int prepare_required_frame(const pelora_frame_t *src, pelora_frame_t **dst,
                           pelora_size2d_t required, const char *name);
// 0, or -4 when memory type or format differ or either is a YUV frame with odd sides.
int is_same_frame_fmt_and_memtype(const pelora_frame_t *required, const pelora_frame_t *given,
                                  const char *name);
// Copies the region of src (which may stick out of it) into the prepared *dst.
int frame_crop_inner(const pelora_frame_t *src, pelora_frame_t **dst,
                     const pelora_area2d_t *region);
// dst takes src's two 64-bit values and, when it has none, a duplicate of its extra info.
void inherit_frame_info(const pelora_frame_t *src, pelora_frame_t *dst);

// Kernels address planes with 32-bit offsets: false, with a message, for a frame with a plane of
// rows x stride >= 2^31 bytes.
bool fits_kernel_offsets(const pelora_frame_t *frame, const char *name);

// A GREY one-plane record over the luma plane of a frame, sharing its buffers; NULL when the
// frame has no pixel buffer.
pelora_frame_t *luma_view(const pelora_frame_t *frame);
// The 16-bit to 8-bit stretch table of a histogram of 65536 bins over the given pixel count.
void gray16_stretch_table(const uint32_t *hist, uint64_t pixels, uint8_t table[65536]);

// Host copies of device frames for the span of one operation.
struct HostFrames {
  pelora_frame_t *src = nullptr;
  pelora_frame_t *src2 = nullptr;
  pelora_frame_t *dst = nullptr;
  ~HostFrames() {
    pelora_frame_free(&src);
    pelora_frame_free(&src2);
    pelora_frame_free(&dst);
  }
};

inline bool is_device(const pelora_frame_t *f) {
  return pelora_frame_mem_type(f) == PELORA_MEM_DEVICE;
}

// Runs work(source, destination) on host frames: a device source and its destination are
// downloaded into host copies first (after the fallback notice) and the result is uploaded into
// *dst. An upload that fails is the operation's failure, not a success with stale pixels.
template <typename Work>
int run_on_host(const pelora_frame_t *src, pelora_frame_t **dst, const char *name, Work work) {
  if (!is_device(src)) return work(src, *dst);
  AUX_LOG(TRC, "Device api not support, fallback to CPU - [%s]!\n", name);
  HostFrames host;
  int status = pelora_frame_download(src, &host.src);
  if (status == kOk) status = pelora_frame_download(*dst, &host.dst);
  if (status == kOk) status = work(host.src, host.dst);
  if (status == kOk) status = pelora_frame_upload(host.dst, dst);
  return status;
}

// The direct operations' checks up to the kernel stage: the format list, then the destination
// (and, in place, the copy of the source into it).
int prepare_cpu_op_frames(const pelora_frame_t *src, pelora_frame_t **dst,
                          std::initializer_list<uint32_t> formats, const char *name,
                          bool in_place);

// Runs the kernel stage on host frames (copies of device frames), then finishes the result.
// A failure frees a destination the call allocated.
template <typename Kernel>
int run_cpu_op(const pelora_frame_t *src, pelora_frame_t **dst, bool allocated, const char *name,
               Kernel kernel) {
  if (int status = run_on_host(src, dst, name, kernel)) {
    if (allocated) pelora_frame_free(dst);
    return status;
  }
  if (!(*dst)->extra_info) {
    AUX_LOG(TRC, "[%s] dst image has no extra_info, copy src's extra_info to dst's extra_info\n",
            name);
  }
  inherit_frame_info(src, *dst);
  return kOk;
}

// The kernel border mode of a pelora_border_type_e; others log and give constant borders.
int32_t to_kernel_border_type(int32_t border_type);

// Truncation toward zero, low 8 bits kept; values beyond the 32-bit range (and NaN) give the
// 0x80000000 of the processor's conversion, whose low byte is 0.
inline uint8_t low_byte(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

// bgr24, rgb24 or gray for a tensor colour; 0 after a message for others.
uint32_t get_frame_fmt_from_tensor_color(uint32_t color);
// True when every element of the box extent[0..3] (axes past ndims count 1) from element offset
// lies inside the tensor's buffer.
bool tensor_box_fits(const pelora_tensor_t *t, uint64_t offset, const uint64_t extent[4]);

// Frames that feed one tensor sample of a batch (the host worker reads height, width, pad, roi
// and the scales; the rest serves implementations that work from the job alone).
struct aux_transform_job_t {
  const uint8_t *plane;
  uint32_t format;
  int32_t pixel_size;
  int32_t height;
  int32_t width;
  int32_t stride;
  int32_t tensor_order[3];
  int32_t source_order[3];
  float pad[3];
  pelora_area2d_t roi;
  float scale_y;
  float scale_x;
};

// The job of a frame: its plane, format and sides, the byte orders for the colour, the roi and
// pad triple; the scales are the caller's.
void fill_transform_job(const pelora_frame_t *frame, uint32_t color, const pelora_area2d_t &roi,
                        const float pad[3], aux_transform_job_t *job);

// The implementation table: host frames only, destinations already allocated.
struct aux_device_api_t {
  int (*resize)(const pelora_frame_t *src, pelora_frame_t *dst, pelora_size2d_t size);
  int (*crop)(const pelora_frame_t *src, pelora_frame_t *dst, const pelora_area2d_t *roi);
  int (*rotate)(const pelora_frame_t *src, pelora_frame_t *dst, float angle);
  int (*warpaffine)(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix,
                    uint8_t border_value);
  int (*warpperspective)(const pelora_frame_t *src, pelora_frame_t *dst, const float *matrix,
                         uint8_t border_value);
  int (*cvt_color)(const pelora_frame_t *src, pelora_frame_t *dst, uint32_t pixfmt);
  int (*equalize_hist)(const pelora_frame_t *src, pelora_frame_t *dst);
  int (*to_tensor)(pelora_tensor_t *tensor, int32_t offset, uint32_t color,
                   const pelora_frame_t *frame, const float mean[3], const float std[3],
                   const float pad[3]);
  int (*transform_to_tensor_batch)(pelora_tensor_t *tensor, uint32_t color, uint64_t count,
                                   const pelora_frame_t *const *frames,
                                   const aux_transform_job_t *jobs, const float mean[3],
                                   const float std[3], pelora_buffer_t *workspace);
};

extern const aux_device_api_t aux_host_api;

// The table's to_tensor and transform_to_tensor_batch: one sample from a host or device frame
// into a host tensor (copies of the caller's triples), and the placement of a list of jobs.
int frame_utils_cpu_to_tensor(pelora_tensor_t *tensor, int32_t offset, uint32_t color,
                              const pelora_frame_t *frame, const float *mean, const float *std,
                              const float *pad);
int aux_host_transform_to_tensor_batch(pelora_tensor_t *tensor, uint32_t color, uint64_t count,
                                       const pelora_frame_t *const *frames,
                                       const aux_transform_job_t *jobs, const float *mean,
                                       const float *std, pelora_buffer_t *workspace);

// The table's cvt_color, by (source format, destination format).
int aux_host_cvt_color(const pelora_frame_t *src, pelora_frame_t *dst, uint32_t pixfmt);

}  // namespace pelora::aux

#endif
