// Frames into tensor samples: the host table's sample fill (to_tensor) and batch placement
// (transform_to_tensor_batch), and their exports.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aux_internal.h"
#include "pelora/pelora_device.h"

namespace pelora::aux {
namespace {

// Writes frames into tensor samples as normalized float32 or uint8 planes, singly or as a batch of
// cropped and scaled regions. The single export checks its arguments and goes through aux_host_api
// to the sample fill. The batch export turns frames and regions into jobs; the host batch code
// then crops, resizes into a shared workspace, fills a sub-tensor through the single export and
// pads what is left. The workspace is overwritten from sample to sample, so one must be finished
// before the next begins. Offsets and strides count elements, and a missing axis has extent 1 and
// stride 1.
uint64_t extent_of(const pelora_tensor_shape_t &s, int axis) {
  return static_cast<uint64_t>(axis) < s.ndims ? s.dims[axis] : 1;
}
uint64_t stride_of(const pelora_tensor_shape_t &s, int axis) {
  return static_cast<uint64_t>(axis) < s.ndims ? s.strides[axis] : 1;
}

// Element conversion picked by T, so one set of loops serves both tensor types. There is no
// general definition: a new element type needs its own specialization.
template <typename T>
T store(float v);
template <>
float store<float>(float v) {
  return v;
}
template <>
uint8_t store<uint8_t>(float v) {
  return low_byte(v);
}

// The sample at element offset: the frame's top-left corner on row 0, column 0, clipped to
// H x W; what the frame does not cover takes the pad value of its plane. Triples are in plane
// order already.
template <typename T>
void fill_sample(pelora_tensor_t *t, uint64_t offset, uint32_t color, const pelora_frame_t *f,
                 const float m[3], const float s[3], const float p[3]) {
  const pelora_tensor_shape_t &shape = t->meta;
  const uint64_t h = extent_of(shape, 2), w = extent_of(shape, 3);
  const uint64_t s1 = stride_of(shape, 1), s2 = stride_of(shape, 2), s3 = stride_of(shape, 3);
  // A frame 6 wide in a tensor 4 wide gives cols = 4 and loses two columns; a frame 3 wide gives
  // cols = 3 and leaves column 3 to the pad loop.
  const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(f->height), h);
  const uint64_t cols = std::min<uint64_t>(static_cast<uint64_t>(f->width), w);
  T *sample = static_cast<T *>(t->data) + offset;
  const bool gray = color == PELORA_TENSOR_COLOR_GRAY;
  const int planes = gray ? 1 : 3;
  // Byte of each tensor plane within a pixel: planes are R, G, B for RGB and B, G, R for BGR.
  const bool rgb_frame = f->pixfmt == PELORA_PIXFMT_RGB24;
  const int red = rgb_frame ? 0 : 2, blue = rgb_frame ? 2 : 0;
  // A bgr24 frame has red = 2 and blue = 0, so an RGB tensor gets {2, 1, 0} and a BGR tensor {0,
  // 1, 2}. Gray tensors use red and blue directly instead.
  const int byte_of[3] = {color == PELORA_TENSOR_COLOR_RGB ? red : blue, 1,
                          color == PELORA_TENSOR_COLOR_RGB ? blue : red};
  // Color planes multiply by these reciprocals while the gray path divides by s[1]. The two forms
  // can differ in the last bit, so exchanging them may change results.
  const float r[3] = {1.0f / s[0], 1.0f / s[1], 1.0f / s[2]};
  // Luma in 14-bit fixed point from three tables.
  int32_t lr[256], lg[256], lb[256];
  // The tables stay uninitialized unless a color frame goes into a gray tensor, the one case that
  // reads them.
  if (gray && f->pixfmt != PELORA_PIXFMT_GRAY) {
    for (int i = 0; i < 256; ++i) {
      lr[i] = i * 4899;
      lg[i] = i * 9617;
      // The three weights add up to 16384, so white gives 255 after the shift by 14. The 8192
      // added here is half of 16384 and rounds the sum to nearest; it must be in just one table.
      lb[i] = i * 1868 + 8192;
    }
  }
  for (uint64_t y = 0; y < h; ++y) {
    // A null row marks a line below the frame: x stays 0 and the pad loop fills the full width.
    const uint8_t *row = y < rows ? f->plane[0] + y * static_cast<uint64_t>(f->stride[0]) : nullptr;
    for (int k = 0; k < planes; ++k) {
      T *out = sample + static_cast<uint64_t>(k) * s1 + y * s2;
      // Gray takes the middle entry of the triple, which the swap for BGR leaves in place. Pad
      // values are stored as given, without mean or std.
      const T pad = store<T>(gray ? p[1] : p[k]);
      uint64_t x = 0;
      if (row && gray) {
        if (f->pixfmt == PELORA_PIXFMT_GRAY) {
          for (; x < cols; ++x) out[x * s3] = store<T>((static_cast<float>(row[x]) - m[1]) / s[1]);
        } else {
          for (; x < cols; ++x) {
            const uint8_t *px = row + 3 * x;
            const int32_t luma = std::min(255, (lr[px[red]] + lg[px[1]] + lb[px[blue]]) >> 14);
            out[x * s3] = store<T>((static_cast<float>(luma) - m[1]) / s[1]);
          }
        }
      } else if (row) {
        const uint8_t *in = row + byte_of[k];
        const float mk = m[k], rk = r[k];
        for (; x < cols; ++x) out[x * s3] = store<T>((static_cast<float>(in[3 * x]) - mk) * rk);
      }
      // Continues from the x where the pixel loop stopped.
      for (; x < w; ++x) out[x * s3] = pad;
    }
  }
}

// Rows r0..r1, columns c0..c1 of every plane of the sample at offset get the plane's value.
template <typename T>
void fill_box(pelora_tensor_t *t, uint64_t offset, int planes, const float value[3], uint64_t r0,
              uint64_t r1, uint64_t c0, uint64_t c1) {
  const pelora_tensor_shape_t &shape = t->meta;
  const uint64_t s1 = stride_of(shape, 1), s2 = stride_of(shape, 2), s3 = stride_of(shape, 3);
  T *sample = static_cast<T *>(t->data) + offset;
  for (int k = 0; k < planes; ++k) {
    const T v = store<T>(value[k]);
    // The upper bounds r1 and c1 are exclusive, so equal bounds write nothing. value has to be in
    // plane order.
    for (uint64_t y = r0; y < r1; ++y) {
      T *out = sample + static_cast<uint64_t>(k) * s1 + y * s2;
      for (uint64_t x = c0; x < c1; ++x) out[x * s3] = v;
    }
  }
}

// A single-precision quotient rounded half away from zero; zero, infinite and NaN quotients
// give 0, others are held inside the int32 range.
int32_t round_quotient(float num, float den) {
  const float q = num / den;
  // The batch export sets a scale of 0 for a fit that is neither stretch nor fit. The quotient is
  // then infinite or NaN, the placed size becomes 0, and the sample ends up as padding.
  if (!std::isfinite(q)) return 0;
  const float r = std::round(q);
  // 2147483520 is the largest float below 2^31; the next one up no longer fits an int32, so the
  // cast must not see it.
  if (r >= 2147483520.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Holds v in 0..hi. The 64-bit argument lets callers pass sums such as left + width without
// overflow.
int32_t clamp_to(int64_t v, int32_t hi) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), hi));
}

const char *mem_name(int mem_type) {
  if (mem_type == PELORA_MEM_HOST) return "host";
  const char *device = mem_type == PELORA_MEM_DEVICE ? pelora_device_get_name() : nullptr;
  return device ? device : "unknown";
}

}  // namespace

// Returns 0 for an unknown color, which pelora_tensor_to_frames tests for; the formats returned
// here must therefore be nonzero.
uint32_t get_frame_fmt_from_tensor_color(uint32_t color) {
  switch (color) {
    case PELORA_TENSOR_COLOR_BGR:
      return PELORA_PIXFMT_BGR24;
    case PELORA_TENSOR_COLOR_RGB:
      return PELORA_PIXFMT_RGB24;
    case PELORA_TENSOR_COLOR_GRAY:
      return PELORA_PIXFMT_GRAY;
    default:
      AUX_LOG(ERR, "%s Not support tensor color type: %d\n", "get_frame_fmt_from_tensor_color",
              static_cast<int>(color));
      return 0;
  }
}

// Records the frame and region in the job. The plane is kept as a pointer, so the frame must
// outlive the job. The scales are not set here; the batch export fills them in afterwards.
void fill_transform_job(const pelora_frame_t *f, uint32_t color, const pelora_area2d_t &roi,
                        const float pad[3], aux_transform_job_t *job) {
  job->plane = f->plane[0];
  job->format = f->pixfmt;
  job->pixel_size = pelora_frame_pixel_size(f->pixfmt);
  job->height = f->height;
  job->width = f->width;
  job->stride = f->stride[0];
  const bool rgb = f->pixfmt == PELORA_PIXFMT_RGB24, bgr = f->pixfmt == PELORA_PIXFMT_BGR24;
  // rgb24 already is the order of RGB and gray tensors, bgr24 that of BGR tensors.
  const bool same =
      (rgb && color != PELORA_TENSOR_COLOR_BGR) || (bgr && color == PELORA_TENSOR_COLOR_BGR);
  for (int k = 0; k < 3; ++k) {
    // tensor_order maps tensor planes to pixel bytes: a bgr24 frame for an RGB tensor gives 2, 1,
    // 0. source_order depends on the frame alone and locates R, G and B in its pixel. A gray frame
    // gets zeros in both.
    job->tensor_order[k] = rgb || bgr ? (same ? k : 2 - k) : 0;
    job->source_order[k] = rgb ? k : bgr ? 2 - k : 0;
    job->pad[k] = pad[k];
  }
  job->roi = roi;
}

int frame_utils_cpu_to_tensor(pelora_tensor_t *t, int32_t offset, uint32_t color,
                              const pelora_frame_t *frame, const float *mean, const float *std,
                              const float *pad) {
  // Relies on GRAY being the highest color value.
  if (color > PELORA_TENSOR_COLOR_GRAY) return kUnsupported;
  const int type = t->meta.elem_type;
  if (type != PELORA_DATA_UINT8 && type != PELORA_DATA_FLOAT32) return kUnsupported;
  const uint32_t fmt = frame->pixfmt;
  const bool packed = fmt == PELORA_PIXFMT_RGB24 || fmt == PELORA_PIXFMT_BGR24;
  // Gray tensors take packed or gray frames; color tensors need a packed one.
  if (!packed && !(color == PELORA_TENSOR_COLOR_GRAY && fmt == PELORA_PIXFMT_GRAY)) {
    return kUnsupported;
  }
  pelora_frame_t *host = nullptr;
  // A frame outside host memory is downloaded into host, and frame is pointed at the copy. For a
  // host frame, host stays null, so the free at the end does not touch the caller's frame.
  if (pelora_frame_mem_type(frame) != PELORA_MEM_HOST) {
    const int status = pelora_frame_download(frame, &host);
    AUX_HOST_LOG(TRC,
                 "[%s] Memory type not match between frame and tensor, will follow tensor memory "
                 "type: host.\n",
                 "frame_utils_cpu_to_tensor");
    if (status != kOk) {
      pelora_frame_free(&host);
      return status;
    }
    frame = host;
  }
  // Triples come in R, G, B order; a BGR tensor's planes take them reversed.
  float m[3] = {mean[0], mean[1], mean[2]}, s[3] = {std[0], std[1], std[2]};
  float p[3] = {pad[0], pad[1], pad[2]};
  if (color == PELORA_TENSOR_COLOR_BGR) {
    std::swap(m[0], m[2]);
    std::swap(s[0], s[2]);
    std::swap(p[0], p[2]);
  }
  // The offset is non-negative: callers pass sample starts inside the tensor.
  const auto at = static_cast<uint64_t>(static_cast<uint32_t>(offset));
  if (type == PELORA_DATA_FLOAT32) {
    fill_sample<float>(t, at, color, frame, m, s, p);
  } else {
    fill_sample<uint8_t>(t, at, color, frame, m, s, p);
  }
  pelora_frame_free(&host);
  return kOk;
}

// Places the regions one by one. The caller supplies count frames and jobs, with the scales
// already set. A sample that fails does not stop the rest, but the call then returns kFailed.
int aux_host_transform_to_tensor_batch(pelora_tensor_t *tensor, uint32_t color, uint64_t count,
                                       const pelora_frame_t *const *frames,
                                       const aux_transform_job_t *jobs, const float *mean,
                                       const float *std, pelora_buffer_t *workspace) {
  const pelora_tensor_shape_t &shape = tensor->meta;
  const int type = shape.elem_type;
  if (type != PELORA_DATA_UINT8 && type != PELORA_DATA_FLOAT32) return kUnsupported;
  const int planes = color == PELORA_TENSOR_COLOR_GRAY ? 1 : 3;
  const uint64_t H = extent_of(shape, 2), W = extent_of(shape, 3);
  // Every sample is written whole (placement and pad bands): the tensor must hold them all.
  const uint64_t box[4] = {count, static_cast<uint64_t>(planes), H, W};
  // Checked once for the whole batch, because the pad bands are written straight into the tensor
  // without further bounds checks. H and W must fit int32 as they meet int32 coordinates below.
  if (shape.ndims != 4 || extent_of(shape, 0) < count || extent_of(shape, 1) < box[1] ||
      H > INT32_MAX || W > INT32_MAX || !tensor_box_fits(tensor, 0, box)) {
    return kFailed;
  }
  int failed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const aux_transform_job_t &job = jobs[i];
    const pelora_frame_t *frame = frames[i];
    const int64_t x = job.roi.left, y = job.roi.top, w = job.roi.width, h = job.roi.height;
    const int32_t fw = job.width, fh = job.height;
    // The region is cut to the frame. With left = -10, width = 30, a frame 100 wide and scale 2,
    // x0 is 0 and iw is 20; dx is then 10/2 = 5 and dw 20/2 = 10, so columns 5..15 hold the image
    // and those before 5 are padding.
    const int32_t x0 = clamp_to(x, fw), y0 = clamp_to(y, fh);
    const int32_t iw = std::max(0, clamp_to(x + w, fw) - x0);
    const int32_t ih = std::max(0, clamp_to(y + h, fh) - y0);
    const int32_t dx = round_quotient(static_cast<float>(x0 - x), job.scale_x);
    const int32_t dy = round_quotient(static_cast<float>(y0 - y), job.scale_y);
    const int32_t dw = round_quotient(static_cast<float>(iw), job.scale_x);
    const int32_t dh = round_quotient(static_cast<float>(ih), job.scale_y);
    // The placed rectangle inside the sample (a rectangle reaching past it is clipped).
    const uint64_t r0 = std::min<uint64_t>(static_cast<uint64_t>(std::max(dy, 0)), H);
    const uint64_t c0 = std::min<uint64_t>(static_cast<uint64_t>(std::max(dx, 0)), W);
    // Summed in 64 bits, as a small scale can bring dh close to the int32 limit.
    const uint64_t r1 =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(int64_t{dy} + dh, 0)), H);
    const uint64_t c1 =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(int64_t{dx} + dw, 0)), W);
    int status = kOk;
    // Skipped when nothing visible remains, for instance when a thin region rounds to a size of 0;
    // the sample is then just padded.
    if (iw > 0 && ih > 0 && dw > 0 && dh > 0 && r1 > r0 && c1 > c0) {
      pelora_frame_t *view = pelora_frame_roi(frame, {x0, y0, iw, ih});
      pelora_frame_t *made = nullptr;
      const pelora_frame_t *src = view;
      if (!view) {
        // A region already at its target size is filled from the view directly, without touching
        // the workspace.
        status = kFailed;
      } else if (dw != iw || dh != ih) {
        const int64_t bytes = pelora_frame_inferred_size(frame->pixfmt, dw, dh, nullptr);
        // The resize comes before the raw pointer is taken for made, since growing the buffer may
        // move its storage.
        if (bytes <= 0 || pelora_buffer_resize(workspace, static_cast<uint64_t>(bytes)) != kOk) {
          status = kFailed;
        } else {
          made = pelora_frame_make(pelora_frame_mem_type(frame), frame->pixfmt,
                                   pelora_buffer_raw_pointer(workspace), dw, dh, nullptr,
                                   frame->user_value, nullptr, nullptr);
          status = made ? pelora_frame_resize(view, &made, {dw, dh}) : kFailed;
          src = made;
        }
      }
      if (status == kOk) {
        // Start and end pairs for sample, plane, row and column, ends exclusive. In the example
        // above the column pair is 5, 15.
        const int32_t ranges[8] = {static_cast<int32_t>(i),
                                   static_cast<int32_t>(i + 1),
                                   0,
                                   static_cast<int32_t>(planes),
                                   dy,
                                   dy + dh,
                                   dx,
                                   dx + dw};
        pelora_tensor_t *sub = pelora_tensor_roi(tensor, 4, ranges);
        // The offset is 0 because sub already begins at the placed rectangle. mean, std and pad go
        // in R, G, B order; the fill reverses them for BGR tensors.
        status = sub ? pelora_frame_to_tensor(sub, 0, color, src, mean, std, job.pad) : kFailed;
        pelora_tensor_free(&sub);
      }
      pelora_frame_free(&made);
      pelora_frame_free(&view);
    }
    // Runs even after a failed placement; it is skipped when the rectangle covers the sample.
    if (r1 - r0 != H || c1 - c0 != W) {
      const float *p = job.pad;
      // fill_box does no reordering, so the pad triple is put in plane order here: BGR swaps the
      // ends, and gray moves the middle entry to plane 0.
      const float v[3] = {color == PELORA_TENSOR_COLOR_BGR   ? p[2]
                          : color == PELORA_TENSOR_COLOR_RGB ? p[0]
                                                             : p[1],
                          p[1], color == PELORA_TENSOR_COLOR_BGR ? p[0] : p[2]};
      const uint64_t offset = i * shape.strides[0];
      auto band = [&](uint64_t ra, uint64_t rb, uint64_t ca, uint64_t cb) {
        if (rb <= ra || cb <= ca) return;
        if (type == PELORA_DATA_FLOAT32) {
          fill_box<float>(tensor, offset, planes, v, ra, rb, ca, cb);
        } else {
          fill_box<uint8_t>(tensor, offset, planes, v, ra, rb, ca, cb);
        }
      };
      if (r1 <= r0 || c1 <= c0) {
        band(0, H, 0, W);  // nothing placed: the whole sample is padding
      } else {
        // The bands do not overlap: those above and below span the full width, those at the sides
        // just rows r0..r1. Empty ones are dropped inside band.
        band(0, r0, 0, W);
        band(r1, H, 0, W);
        band(r0, r1, 0, c0);
        band(r0, r1, c1, W);
      }
    }
    failed |= status;
  }
  // OR-ed status codes carry no meaning of their own, so a nonzero mix is reported as kFailed.
  return failed ? kFailed : kOk;
}

}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API int pelora_frame_to_tensor(pelora_tensor_t *tensor, int32_t offset,
                                                      uint32_t color, const pelora_frame_t *frame,
                                                      const float mean[3], const float std[3],
                                                      const float pad[3]) {
  static const char *const kName = "pelora_frame_to_tensor";
  if (!tensor || !frame || !frame->plane[0] || !mean || !std || !pad) return kInvalid;
  if (int status = check_frame_fmt_for_tensor_color(frame->pixfmt, color, kName)) return status;
  // The fill writes through host pointers, so device tensors are turned away. Device frames are
  // accepted and downloaded later.
  if (pelora_tensor_mem_type(tensor) == PELORA_MEM_DEVICE) return kUnsupported;
  const int type = tensor->meta.elem_type;
  if (type != PELORA_DATA_UINT8 && type != PELORA_DATA_FLOAT32) return kUnsupported;
  // The fill writes planes x H x W elements from offset on: a tensor that does not hold them is
  // refused before anything is written.
  const pelora_tensor_shape_t &s = tensor->meta;
  const uint64_t planes = color == PELORA_TENSOR_COLOR_GRAY ? 1 : 3;
  const uint64_t box[4] = {1, planes, extent_of(s, 2), extent_of(s, 3)};
  // The sign is tested before the cast, which would turn a negative offset into a huge one. The
  // plane count is compared separately because tensor_box_fits does not look at dims.
  if (offset < 0 || extent_of(s, 1) < planes ||
      !tensor_box_fits(tensor, static_cast<uint64_t>(offset), box)) {
    AUX_LOG(ERR, "[%s] the tensor does not hold the sample at element %d\n", kName, offset);
    return kInvalid;
  }
  const float m[3] = {mean[0], mean[1], mean[2]}, d[3] = {std[0], std[1], std[2]};
  const float p[3] = {pad[0], pad[1], pad[2]};
  return aux_host_api.to_tensor(tensor, offset, color, frame, m, d, p);
}

// Validates the batch and builds its jobs. count must equal the tensor's first extent. pads may be
// null for zeros, otherwise it holds three floats per frame; vertical and horizontal may be null
// too. *workspace may be replaced, and the buffer left there belongs to the caller.
PELORA_EXTERN_C PELORA_API int pelora_frame_transform_to_tensor_batch(
    pelora_tensor_t *tensor, uint32_t color, uint64_t count, pelora_frame_t *const *frames,
    const pelora_area2d_t *rois, int fit, const float mean[3], const float std[3],
    const float *pads, pelora_buffer_t **workspace, float *vertical, float *horizontal) {
  static const char *const kName = "pelora_frame_transform_to_tensor_batch";
  if (!tensor || !tensor->data || !frames || !rois || !workspace || !mean || !std || count == 0 ||
      tensor->meta.ndims < 1 || count != tensor->meta.dims[0]) {
    return kInvalid;
  }
  const uint64_t W = extent_of(tensor->meta, 3), H = extent_of(tensor->meta, 2);
  std::vector<aux_transform_job_t> jobs(count);
  int mem = -1;
  for (uint64_t i = 0; i < count; ++i) {
    const pelora_frame_t *f = frames[i];
    if (!f || !f->plane[0]) return kInvalid;
    if (i == 0) mem = pelora_frame_mem_type(f);
    // One workspace serves the whole batch, so the frames must share a memory type.
    if (pelora_frame_mem_type(f) != mem) {
      AUX_LOG(ERR, "[%s] input frame list memory type is not homogeneous\n", kName);
      return kInvalid;
    }
    if (int status = check_frame_fmt_for_tensor_color(f->pixfmt, color, kName)) return status;
    aux_transform_job_t &job = jobs[i];
    const pelora_area2d_t &roi = rois[i];
    static const float kZero[3] = {0, 0, 0};
    fill_transform_job(f, color, roi, pads ? pads + 3 * i : kZero, &job);
    const float sx = static_cast<float>(roi.width) / static_cast<float>(W);
    const float sy = static_cast<float>(roi.height) / static_cast<float>(H);
    // Scales are source pixels per tensor element. A region of 200 x 100 for W = H = 100 gives sx
    // = 2 and sy = 1; fit takes 2 for both, placing the image as 100 x 50 with padding below,
    // while stretch uses 2 and 1 and fills the sample.
    job.scale_x = fit == PELORA_TRANSFORM_STRETCH ? sx
                  : fit == PELORA_TRANSFORM_FIT   ? std::max(sx, sy)
                                                  : 0.0f;
    job.scale_y = fit == PELORA_TRANSFORM_STRETCH ? sy
                  : fit == PELORA_TRANSFORM_FIT   ? std::max(sx, sy)
                                                  : 0.0f;
    // The region may hang over the frame but must overlap it: left = -10 with width 10 sums to 0
    // and is refused, while width 11 leaves one column.
    if (roi.left >= f->width || roi.top >= f->height || int64_t{roi.left} + roi.width <= 0 ||
        int64_t{roi.top} + roi.height <= 0) {
      AUX_LOG(ERR, "[%s] invalid roi: {%d, %d, %d, %d}\n", kName, roi.left, roi.top, roi.width,
              roi.height);
      return kInvalid;
    }
    // Written as the loop goes, so a later invalid frame returns with the earlier entries already
    // set.
    if (vertical) vertical[i] = job.scale_y;
    if (horizontal) horizontal[i] = job.scale_x;
  }
  const int tensor_mem = pelora_tensor_mem_type(tensor);
  const bool frames_ok = mem == PELORA_MEM_HOST || mem == PELORA_MEM_DEVICE;
  if (tensor_mem == PELORA_MEM_DEVICE) return frames_ok ? kUnsupported : kFailed;
  if (tensor_mem != PELORA_MEM_HOST || !frames_ok) return kFailed;
  // Crops are resized where the frames live, so a workspace in other memory is replaced. The 1024
  // bytes are a starting size; the batch code resizes the buffer as needed.
  if (!*workspace || pelora_buffer_mem_type(*workspace) != mem) {
    pelora_buffer_free(workspace);
    *workspace = pelora_buffer_alloc(1024, mem);
    if (!*workspace) return kFailed;
  }
  // The download happens in the sample fill, after crop and resize, so just the placed pixels are
  // transferred.
  if (mem == PELORA_MEM_DEVICE) {
    AUX_LOG(DBG,
            "[%s] tensor memory type: %s, frame memory type: %s, download frame. roi frames "
            "downloading maybe cost a lot of time, space and bandwidth\n",
            kName, mem_name(PELORA_MEM_HOST), mem_name(mem));
  }
  return aux_host_api.transform_to_tensor_batch(tensor, color, count, frames, jobs.data(), mean,
                                                std, *workspace);
}
