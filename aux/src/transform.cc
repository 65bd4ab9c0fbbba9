// Frames into tensor samples by a parameter record: the request checks, each frame made to suit
// the tensor colour, then the plain fill, the resize (with its options) or the warp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "aux_internal.h"
#include "pelora/pelora_device.h"
#include "yew/cv/x86/meanstddev.h"

namespace pelora::aux {
namespace {

constexpr const char *kName = "pelora_frame_transform_to_tensor";

// A colour other than BGR or RGB falls through to GRAY, so the range check on param->color in the
// entry point has to come before any call to this.
uint32_t packed_format(uint32_t color) {
  return color == PELORA_TENSOR_COLOR_BGR   ? PELORA_PIXFMT_BGR24
         : color == PELORA_TENSOR_COLOR_RGB ? PELORA_PIXFMT_RGB24
                                            : PELORA_PIXFMT_GRAY;
}

bool is_yuv420(uint32_t f) {
  return f == PELORA_PIXFMT_NV12 || f == PELORA_PIXFMT_NV21 || f == PELORA_PIXFMT_YU12;
}

const char *mem_name(int mem_type) {
  // The device's name is asked for only when the type is device memory; a type that is neither, or
  // a device without a name, prints as "unknown".
  if (mem_type == PELORA_MEM_HOST) return "host";
  const char *device = mem_type == PELORA_MEM_DEVICE ? pelora_device_get_name() : nullptr;
  return device ? device : "unknown";
}

// Frames released at the end of the call, on every path.
struct FrameSet {
  std::vector<pelora_frame_t *> frames;
  ~FrameSet() {
    for (pelora_frame_t *&f : frames) pelora_frame_free(&f);
  }
};

// Whether preparing the frame for the colour writes new pixels (and not a reference or the luma
// plane of a 4:2:0 frame).
bool converts_pixels(uint32_t fmt, uint32_t color) {
  // These tests must agree with the branches of prepare_frame. The entry point uses the answer to
  // reserve arena space, and a frame for which it is false gets no region. RGB24 and BGR24 frames
  // pass by reference even for a gray tensor.
  if (fmt == PELORA_PIXFMT_RGB24 || fmt == PELORA_PIXFMT_BGR24) return false;
  return color != PELORA_TENSOR_COLOR_GRAY || (fmt != PELORA_PIXFMT_GRAY && !is_yuv420(fmt));
}

// The side converted: nv12 and nv21 frames become colour frames of even sides.
pelora_size2d_t converted_size(const pelora_frame_t *frame, uint32_t color) {
  const uint32_t fmt = frame->pixfmt;
  // The rounding must match the even view that prepare_frame cuts, since the arena slot is sized
  // from this result: a 641x481 nv12 frame gives 640x480 for a colour tensor but keeps 641x481 for
  // a gray one.
  const bool even =
      color != PELORA_TENSOR_COLOR_GRAY && (fmt == PELORA_PIXFMT_NV12 || fmt == PELORA_PIXFMT_NV21);
  return even ? pelora_size2d_t{frame->width & ~1, frame->height & ~1}
              : pelora_size2d_t{frame->width, frame->height};
}

// Converted host frames of a call live in one block per thread that only grows, so a steady
// stream of frames of one size allocates (and faults in) no pixel memory.
std::vector<uint8_t> &conversion_arena() {
  // Being thread-local, the block needs no lock. Growing it may move its bytes, which is fine
  // between calls because the frames laid over it are released before the entry point returns.
  static thread_local std::vector<uint8_t> arena;
  return arena;
}

// Converts into a frame over region when it is given, else into a frame the conversion allocates.
pelora_frame_t *convert(const pelora_frame_t *src, uint32_t want, uint8_t *region) {
  pelora_frame_t *out = nullptr;
  // With a region, the output record is made first at the source's size and the conversion writes
  // into it. Without one, out stays null and the conversion supplies the frame. The region must
  // hold a whole frame of format want at that size.
  if (region) {
    out = pelora_frame_make(PELORA_MEM_HOST, want, region, src->width, src->height, nullptr,
                            src->user_value, nullptr, nullptr);
    if (!out) return nullptr;
  }
  if (pelora_frame_cvt_color(src, &out, want) != kOk) pelora_frame_free(&out);
  return out;
}

// A new record of the frame in a format that fills the colour, or NULL when none can be made;
// converted pixels go to region when it is given.
pelora_frame_t *prepare_frame(const pelora_frame_t *frame, uint32_t color, uint8_t *region) {
  const uint32_t fmt = frame->pixfmt, want = packed_format(color);
  // RGB24 and BGR24 are accepted for each tensor colour, so a BGR frame for an RGB tensor is not
  // reordered here; the fill receives the frame's own format together with the wanted colour.
  if (fmt == PELORA_PIXFMT_RGB24 || fmt == PELORA_PIXFMT_BGR24 ||
      (color == PELORA_TENSOR_COLOR_GRAY && fmt == PELORA_PIXFMT_GRAY)) {
    return pelora_frame_ref(frame);
  }
  if (color == PELORA_TENSOR_COLOR_GRAY) {
    if (is_yuv420(fmt)) {
      AUX_LOG(TRC,
              "[%s] gray tensor needs rgb24/bgr24/gray frame, given frame's format: [%s], auto "
              "convert to [%s], use luma.\n",
              fmt_name(want), fmt_name(fmt), fmt_name(want));
    } else {
      AUX_LOG(DBG,
              "**slowly** [%s] tensor needs gray frame, given frame's format: [%s], auto convert "
              "to [%s]\n",
              fmt_name(want), fmt_name(fmt), fmt_name(want));
    }
    return convert(frame, want, region);
  }
  AUX_LOG(DBG,
          "**slowly** [%s] tensor needs bgr24/rgb24 frame, given frame's format: [%s], auto "
          "convert to [%s]\n",
          fmt_name(want), fmt_name(fmt), fmt_name(want));
  pelora_frame_t *even = nullptr;
  if (fmt == PELORA_PIXFMT_NV12 || fmt == PELORA_PIXFMT_NV21) {
    // Clearing the lowest bit drops an odd last column or row, because the chroma of these formats
    // covers 2x2 pixel blocks. A 5x3 frame is converted as 4x2, the size converted_size gave for
    // its region.
    even = pelora_frame_roi(frame, {0, 0, frame->width & ~1, frame->height & ~1});
    if (!even) return nullptr;
  }
  pelora_frame_t *out = convert(even ? even : frame, want, region);
  // The view is needed only as the source of the conversion, so it is released whether or not the
  // conversion worked.
  pelora_frame_free(&even);
  return out;
}

const float kZero[3] = {0, 0, 0};

// Pads are packed as three floats per sample, so sample 2 starts at float 6. Without a pads array
// each sample shares the zero triple.
const float *pad_of(const pelora_transform_param_t *param, uint64_t i) {
  return param->pads ? param->pads + 3 * i : kZero;
}

pelora_area2d_t roi_of(const pelora_transform_param_t *param, uint64_t i) {
  // Four ints per sample, in the order left, top, width, height. There is no null check: run_mode
  // demands rois for the resize, and run_warp tests for them before calling.
  const int32_t *r = param->rois + 4 * i;
  return {r[0], r[1], r[2], r[3]};
}

// Target sizes arrive as unsigned pairs; sides beyond the int32 range become 0 (no frame).
pelora_size2d_t size_of(const pelora_transform_param_t *param, uint64_t i) {
  const uint32_t *s = param->sizes + 2 * i;
  // A plain cast of a value such as 3000000000 would give a negative side; it becomes 0 instead.
  auto side = [](uint32_t v) { return v > INT32_MAX ? 0 : static_cast<int32_t>(v); };
  return {side(s[0]), side(s[1])};
}

// Element offset of sample i; false when it does not fit the int32 of the sample fill.
bool sample_offset(const pelora_tensor_t *t, uint64_t i, int32_t *offset) {
  // The product is taken in 128 bits so that it cannot wrap before the comparison. With strides[0]
  // = 150528 (3 x 224 x 224), sample 14266 starts at 2147432448 and fits, while sample 14267 would
  // start at 2147582976 and is refused.
  const unsigned __int128 at = static_cast<unsigned __int128>(i) * t->meta.strides[0];
  if (at > INT32_MAX) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

// A frame of the format and size over bytes of the workspace, in the workspace's memory type.
pelora_frame_t *frame_over(pelora_buffer_t *workspace, uint64_t at, uint32_t fmt,
                           pelora_size2d_t size, int64_t user_value) {
  // Nothing here checks that the frame fits, so the caller must have grown the workspace to cover
  // at plus the frame's size. A later resize may move the bytes, so such frames have to be
  // released before it.
  auto *base = static_cast<uint8_t *>(pelora_buffer_raw_pointer(workspace));
  if (!base) return nullptr;
  return pelora_frame_make(pelora_buffer_mem_type(workspace), fmt, base + at, size.width,
                           size.height, nullptr, user_value, nullptr, nullptr);
}

// Fills samples in order with no change of size and stops at the first error, so samples before
// the failing one are already written. Any nonzero status from the fill is passed on as it is.
int run_plain(const pelora_transform_param_t *param, pelora_tensor_t *tensor,
              const std::vector<pelora_frame_t *> &frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    int32_t offset = 0;
    if (!sample_offset(tensor, i, &offset)) return kInvalid;
    if (int status = pelora_frame_to_tensor(tensor, offset, param->color, frames[i], param->mean,
                                            param->std, pad_of(param, i))) {
      return status;
    }
  }
  return kOk;
}

// Describes each frame as a job and then hands the whole batch over in one call, unlike the option
// path, which finishes one frame before starting the next. jobs[i] and frames[i] must describe the
// same sample.
int pelora_resize_to_tensor_inner(const pelora_transform_param_t *param, pelora_tensor_t *tensor,
                                  const std::vector<pelora_frame_t *> &frames,
                                  pelora_buffer_t *workspace) {
  std::vector<aux_transform_job_t> jobs(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    aux_transform_job_t &job = jobs[i];
    fill_transform_job(frames[i], param->color, roi_of(param, i), pad_of(param, i), &job);
    const pelora_size2d_t t = size_of(param, i);
    // Source pixels per target pixel: a roi 640 wide going to a target 320 wide gives 2.0, and a
    // roi 100 wide going to 200 gives 0.5.
    job.scale_x = static_cast<float>(job.roi.width) / static_cast<float>(t.width);
    job.scale_y = static_cast<float>(job.roi.height) / static_cast<float>(t.height);
  }
  const int tensor_mem = pelora_tensor_mem_type(tensor);
  if (tensor_mem == PELORA_MEM_HOST) {
    return aux_host_api.transform_to_tensor_batch(tensor, param->color, frames.size(),
                                                  frames.data(), jobs.data(), param->mean,
                                                  param->std, workspace);
  }
  // The first frame speaks for the batch, since the entry point has refused an empty batch and
  // mixed memory types. A tensor and frames both on the device are reported as unsupported; other
  // combinations left at this point count as failures.
  const bool device_frames = pelora_frame_mem_type(frames[0]) == PELORA_MEM_DEVICE;
  return tensor_mem == PELORA_MEM_DEVICE && device_frames ? kUnsupported : kFailed;
}

// The frame records of one option-path frame, released on every path.
struct Stages {
  // current is the input of the coming step and next is its output. Both are owned here, so a step
  // that returns early leaks neither.
  pelora_frame_t *current = nullptr;
  pelora_frame_t *next = nullptr;
  ~Stages() {
    pelora_frame_free(&current);
    pelora_frame_free(&next);
  }
  // Called after a failed step too: next is then null or unfinished and still becomes current.
  // Later steps must therefore test status before they touch current.
  void advance() {
    pelora_frame_free(&current);
    current = next;
    next = nullptr;
  }
};

// Whether the device bound to the calling thread can map its memory into the host.
bool device_can_map() {
  const pelora_dev_hdl_t *hdl = pelora_device_get_handle();
  const auto *ops =
      hdl && hdl->plugin ? static_cast<const pelora_device_ops_t *>(hdl->plugin->ops) : nullptr;
  // Each link may be absent: no bound handle, no plugin, no operation table or no map entry all
  // count as not mappable.
  return ops && ops->map;
}

// Mean and standard deviation of the frame's pixels, as R, G, B triples: one value thrice for
// one-byte formats, the channels of rgb24 as they are and of bgr24 reversed. A device frame is
// read through its mapping into the host.
int frame_channel_stats(const pelora_frame_t *frame, float mean[3], float stdv[3]) {
  pelora_frame_t *mapped = nullptr;
  if (is_device(frame)) {
    mapped = pelora_frame_map(frame);
    if (!mapped) return kFailed;
    // From here on the frame is the host mapping, so the code below reads host and device frames
    // alike. mapped stays null for a host frame.
    frame = mapped;
  }
  const int bpp = pelora_frame_pixel_size(frame->pixfmt);
  float m[3] = {0, 0, 0}, d[3] = {0, 0, 0};
  int status = kOk;
  if (bpp == 1) {
    yew::cv::x86::meanStdDevU8C1(frame->height, frame->width, frame->stride[0], frame->plane[0], m,
                                 d, 0, nullptr);
    // The single channel is repeated so that callers can use three values whatever the format.
    m[1] = m[2] = m[0];
    d[1] = d[2] = d[0];
  } else if (frame->pixfmt == PELORA_PIXFMT_RGB24 || frame->pixfmt == PELORA_PIXFMT_BGR24) {
    yew::cv::x86::meanStdDevU8C3(frame->height, frame->width, frame->stride[0], frame->plane[0], m,
                                 d, 0, nullptr, 1);
    if (frame->pixfmt == PELORA_PIXFMT_BGR24) {
      // The statistics come in memory order. For bgr24, means of 10, 20, 30 stand for B, G, R and
      // leave as 30, 20, 10.
      std::swap(m[0], m[2]);
      std::swap(d[0], d[2]);
    }
  } else {
    // Recorded and not returned at once, because the mapping still has to be released below.
    status = kUnsupported;
  }
  pelora_frame_free(&mapped);
  if (status != kOk) return status;
  // The caller's arrays are written only on success, so a failure leaves its earlier mean and
  // deviation untouched.
  for (int k = 0; k < 3; ++k) {
    mean[k] = m[k];
    stdv[k] = d[k];
  }
  return kOk;
}

// Takes each frame through crop, resize, gray conversion, equalisation and statistics as asked,
// then fills its sample. Steps add their result to status and later ones run only while it is kOk.
// The workspace is reused from its start for each frame, so nothing in it outlives one turn of the
// loop.
int pelora_resize_to_tensor_inner_with_option(const pelora_transform_param_t *param,
                                              pelora_tensor_t *tensor,
                                              const std::vector<pelora_frame_t *> &frames,
                                              pelora_buffer_t *workspace) {
  const uint32_t flags = param->flags, color = param->color;
  const bool histogram = flags & PELORA_TRANSFORM_HISTOGRAM;
  const bool channel_norm = flags & PELORA_TRANSFORM_CHANNEL_NORM;
  if (histogram && color != PELORA_TENSOR_COLOR_GRAY) {
    AUX_LOG(ERR, "histogram only available in [gray] tensor.\n");
    return kUnsupported;
  }
  // Local copies, because channel normalisation replaces them with the frame's own statistics and
  // param is read-only.
  float mean[3] = {param->mean[0], param->mean[1], param->mean[2]};
  float stdv[3] = {param->std[0], param->std[1], param->std[2]};
  for (size_t i = 0; i < frames.size(); ++i) {
    const pelora_frame_t *f = frames[i];
    const pelora_area2d_t a = roi_of(param, i);
    const pelora_size2d_t t = size_of(param, i);
    const float *pad = pad_of(param, i);
    // Regions one after the other: crop, resize, conversion, equalisation, statistics.
    const int64_t crop_bytes = pelora_frame_inferred_size(f->pixfmt, a.width, a.height, nullptr);
    const int64_t resize_bytes = pelora_frame_inferred_size(f->pixfmt, t.width, t.height, nullptr);
    // Sized for three bytes a pixel, which also covers the gray frames placed in this region.
    const int64_t conv_bytes =
        pelora_frame_inferred_size(PELORA_PIXFMT_BGR24, t.width, t.height, nullptr);
    const int64_t eq_bytes =
        histogram ? pelora_frame_inferred_size(PELORA_PIXFMT_GRAY, t.width, t.height, nullptr) : 0;
    // A size of zero or less means that no frame can be laid out. Only the equalisation region may
    // be empty, which is the case without the histogram flag.
    if (crop_bytes <= 0 || resize_bytes <= 0 || conv_bytes <= 0 || eq_bytes < 0 ||
        pelora_buffer_resize(workspace, static_cast<uint64_t>(crop_bytes + resize_bytes +
                                                              conv_bytes + eq_bytes + 24)) != kOk) {
      AUX_LOG(ERR, "buffer resize error.\n");
      return kFailed;
    }
    // Each step writes to its own region, so it never overwrites the input it is reading. With
    // sizes 100, 60 and 90 the regions after the crop start at 100, 160 and 250.
    const uint64_t resize_at = static_cast<uint64_t>(crop_bytes);
    const uint64_t conv_at = resize_at + static_cast<uint64_t>(resize_bytes);
    const uint64_t eq_at = conv_at + static_cast<uint64_t>(conv_bytes);
    int status = kOk;
    // Declared inside the loop so that its frames are gone before the next turn resizes the
    // workspace under them.
    Stages st;
    // Crop: a view when the roi lies inside, else the roi over a pad-filled frame.
    if (a.left >= 0 && a.top >= 0 && int64_t{a.left} + a.width <= f->width &&
        int64_t{a.top} + a.height <= f->height) {
      // The view uses the source's pixels directly, which leaves the crop region of the workspace
      // unused.
      st.current = pelora_frame_roi(f, a);
      if (!st.current) status |= kInvalid;
    } else {
      st.current = frame_over(workspace, 0, f->pixfmt, {a.width, a.height}, f->user_value);
      if (!st.current) {
        status |= kFailed;
      } else {
        // The fill must come before the crop, or it would wipe out the copied pixels. One byte,
        // taken from the middle pad value, serves the whole frame whatever its format.
        status |= pelora_frame_reset(st.current, low_byte(pad[1]));
        status |= frame_crop_inner(f, &st.current, &a);
      }
    }
    // Skipped when the crop already has the target size, so current may still be a view of the
    // source. The status test comes first because current may be null after a failed crop.
    if (status == kOk && (st.current->width != t.width || st.current->height != t.height)) {
      st.next = frame_over(workspace, resize_at, f->pixfmt, t, f->user_value);
      status |= st.next ? pelora_frame_resize(st.current, &st.next, t) : kFailed;
      st.advance();
    }
    auto to_gray = [&](const char *message) {
      // A frame that is already gray is left alone, so with both options set the second call does
      // nothing and the conversion region is written at most once per frame.
      if (status != kOk || st.current->pixfmt == PELORA_PIXFMT_GRAY) return;
      AUX_LOG(INF, message, fmt_name(st.current->pixfmt));
      st.next = frame_over(workspace, conv_at, PELORA_PIXFMT_GRAY,
                           {st.current->width, st.current->height}, f->user_value);
      status |=
          st.next ? pelora_frame_cvt_color(st.current, &st.next, PELORA_PIXFMT_GRAY) : kFailed;
      st.advance();
    };
    if (histogram) {
      to_gray("[HISTOGRAM] requires gray frame, but got [%s]. Convert color first.\n");
      if (status == kOk) {
        st.next = frame_over(workspace, eq_at, PELORA_PIXFMT_GRAY,
                             {st.current->width, st.current->height}, f->user_value);
        status |= st.next ? pelora_frame_equalize_hist(st.current, &st.next) : kFailed;
        st.advance();
      }
    }
    if (channel_norm && status == kOk) {
      if (is_device(st.current) && !device_can_map()) {
        const char *device = pelora_device_get_name();
        AUX_LOG(ERR, "No support channel norm. on device:[%s]\n", device ? device : "unknown");
      } else {
        if (color == PELORA_TENSOR_COLOR_GRAY) {
          to_gray(
              "[CHANNEL_NORM] gray tensor requires gray frame, but got [%s]. Convert color "
              "first.\n");
        }
        // Measured on the pixels that will be filled, after crop, resize and equalisation, so each
        // sample is normalised by its own values and not by those of the source frame.
        if (status == kOk) status |= frame_channel_stats(st.current, mean, stdv);
      }
    }
    if (status == kOk) {
      status |= check_frame_fmt_for_tensor_color(st.current->pixfmt, color,
                                                 "pelora_resize_to_tensor_inner_with_option");
    }
    // Status may be several codes combined by OR, so callers should test it against kOk and not
    // compare it with one error code.
    if (status != kOk) return status;
    int32_t offset = 0;
    if (!sample_offset(tensor, i, &offset) ||
        pelora_frame_to_tensor(tensor, offset, color, st.current, mean, stdv, pad) != kOk) {
      return kFailed;
    }
  }
  return kOk;
}

// Warps each source in turn into the same workspace bytes and fills its sample from there. The
// workspace is sized once, before the loop, for the largest target.
int run_warp(const pelora_transform_param_t *param, pelora_tensor_t *tensor,
             const std::vector<pelora_frame_t *> &frames, pelora_buffer_t *workspace) {
  FrameSet sources;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The entry is stored even when it is null, which keeps sources.frames[i] lined up with
    // matrix, size and pad i.
    sources.frames.push_back(param->rois ? pelora_frame_roi(frames[i], roi_of(param, i))
                                         : pelora_frame_ref(frames[i]));
  }
  // Without explicit sizes each warp covers the tensor's full width and height. run_mode has
  // checked that both dimensions fit an int32, which these casts rely on.
  const pelora_size2d_t whole = {static_cast<int32_t>(tensor->meta.dims[3]),
                                 static_cast<int32_t>(tensor->meta.dims[2])};
  pelora_size2d_t largest = param->sizes ? size_of(param, 0) : whole;
  for (size_t i = 1; param->sizes && i < frames.size(); ++i) {
    const pelora_size2d_t s = size_of(param, i);
    // Compared by area in 64 bits, since a product such as 50000 x 50000 exceeds an int32. Of
    // 300x200 and 250x250 the second is taken, with 62500 pixels against 60000.
    if (int64_t{s.width} * s.height > int64_t{largest.width} * largest.height) largest = s;
  }
  const int64_t bytes =
      pelora_frame_inferred_size(PELORA_PIXFMT_BGR24, largest.width, largest.height, nullptr);
  if (bytes <= 0 || pelora_buffer_resize(workspace, static_cast<uint64_t>(bytes)) != kOk) {
    AUX_LOG(ERR, "buffer resize error\n");
    return kFailed;
  }
  int failed = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const pelora_frame_t *src = sources.frames[i];
    const pelora_size2d_t out = param->sizes ? size_of(param, i) : whole;
    // A roi that misses its frame has no view: that sample fails, the others go on.
    pelora_frame_t *warped =
        src ? frame_over(workspace, 0, src->pixfmt, out, src->user_value) : nullptr;
    // Each sample has nine matrix values, so sample i starts at element 9 * i.
    int status = warped ? pelora_frame_warpaffine(src, warped, param->matrices + 9 * i) : kFailed;
    int32_t offset = 0;
    if (status == kOk) {
      status = sample_offset(tensor, i, &offset)
                   ? pelora_frame_to_tensor(tensor, offset, param->color, warped, param->mean,
                                            param->std, pad_of(param, i))
                   : kInvalid;
    }
    // Released here because the next sample's frame is laid over the same bytes.
    pelora_frame_free(&warped);
    // One bad sample makes the whole call return kFailed, although the other samples have been
    // filled.
    failed |= status;
  }
  return failed ? kFailed : kOk;
}

int run_mode(const pelora_transform_param_t *param, pelora_tensor_t *tensor,
             const std::vector<pelora_frame_t *> &frames) {
  const uint32_t mode = param->flags & PELORA_TRANSFORM_MODE_MASK;
  // The arrays a mode needs are checked here, before any work, because the functions below index
  // them without a test. Sizes and rois are optional for the warp.
  if (mode > 3 || (mode >= PELORA_TRANSFORM_WARP && !param->matrices)) return kInvalid;
  if (mode == PELORA_TRANSFORM_RESIZE && (!param->rois || !param->sizes)) return kInvalid;
  // Four axes, every sample inside the first, the colour's planes inside the second.
  const pelora_tensor_shape_t &s = tensor->meta;
  const uint64_t planes = param->color == PELORA_TENSOR_COLOR_GRAY ? 1 : 3;
  if (s.ndims != 4 || s.dims[0] < frames.size() || s.dims[1] < planes || s.dims[2] > INT32_MAX ||
      s.dims[3] > INT32_MAX) {
    AUX_LOG(ERR, "[%s] the tensor must be N x C x H x W with N >= %llu and C >= %llu\n", kName,
            static_cast<unsigned long long>(frames.size()),
            static_cast<unsigned long long>(planes));
    return kInvalid;
  }
  pelora_buffer_t *workspace = *param->workspace;
  if (mode == PELORA_TRANSFORM_NONE) return run_plain(param, tensor, frames);
  if (mode == PELORA_TRANSFORM_RESIZE) {
    // Any flag outside the mode bits selects the frame-by-frame path; with none set, the batch
    // path is used.
    return param->flags & ~PELORA_TRANSFORM_MODE_MASK
               ? pelora_resize_to_tensor_inner_with_option(param, tensor, frames, workspace)
               : pelora_resize_to_tensor_inner(param, tensor, frames, workspace);
  }
  return run_warp(param, tensor, frames, workspace);
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

// Checks the request, matches the workspace to the frames' memory, prepares every frame for the
// tensor colour and then runs the chosen mode. The prepared frames belong to this call and are
// released on each return.
PELORA_EXTERN_C PELORA_API int pelora_frame_transform_to_tensor(
    const pelora_transform_param_t *param) {
  if (!param || !param->tensor || !param->frames || !param->workspace) return kInvalid;
  if (param->color > PELORA_TENSOR_COLOR_GRAY) {
    AUX_LOG(ERR, "[%s] Unknown tensor color type: %d, ref [pelora_tensor_color_e] \n", kName,
            static_cast<int>(param->color));
    return kInvalid;
  }
  // No first frame: nothing to take the memory type from.
  if (param->count == 0 || !param->frames[0]) return kInvalid;
  const int mem = pelora_frame_mem_type(param->frames[0]);
  if (mem != PELORA_MEM_HOST && mem != PELORA_MEM_DEVICE) {
    AUX_LOG(ERR, "[%s] Unkown frame memory type: %d, ref [pelora_mem_type_e]\n", kName, mem);
    return kInvalid;
  }
  // A reference to the caller's own pointer, so a buffer allocated below replaces the caller's and
  // stays with the caller after the call.
  pelora_buffer_t *&workspace = *param->workspace;
  const int workspace_mem = pelora_buffer_mem_type(workspace);
  if (workspace_mem != mem) {
    AUX_LOG(TRC, "[%s] frame mem type: %s, buffer mem type: %s, reallocate buffer memory.\n", kName,
            mem_name(mem), mem_name(workspace_mem));
    pelora_buffer_free(&workspace);
    // A small starting size is enough, because the modes that use the workspace grow it to what
    // they need.
    workspace = pelora_buffer_alloc(1024, mem);
    if (!workspace) return kFailed;
  }
  // Room for every host conversion first: the block must not move once frames lie over it.
  std::vector<uint64_t> at(param->count, UINT64_MAX);
  uint64_t arena_bytes = 0;
  for (uint64_t i = 0; i < param->count; ++i) {
    const pelora_frame_t *frame = param->frames[i];
    // Null frames and frames outside host memory are only passed over here; the preparing loop
    // below decides whether they are errors.
    if (!frame || pelora_frame_mem_type(frame) != PELORA_MEM_HOST ||
        !converts_pixels(frame->pixfmt, param->color)) {
      continue;
    }
    const pelora_size2d_t size = converted_size(frame, param->color);
    const int64_t bytes =
        pelora_frame_inferred_size(packed_format(param->color), size.width, size.height, nullptr);
    if (bytes <= 0) continue;
    at[i] = arena_bytes;
    // Rounded up to a multiple of 64 so that the next frame starts aligned: 100 bytes take up 128.
    arena_bytes += (static_cast<uint64_t>(bytes) + 63) & ~uint64_t{63};
  }
  std::vector<uint8_t> &arena = conversion_arena();
  // The 64 spare bytes pay for aligning the base, which skips at most 63. For example, an address
  // ending at 100 moves up to 128.
  if (arena.size() < arena_bytes + 64) arena.resize(arena_bytes + 64);
  uint8_t *base = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(arena.data()) + 63) &
                                              ~uintptr_t{63});
  FrameSet prepared;
  prepared.frames.reserve(param->count);
  for (uint64_t i = 0; i < param->count; ++i) {
    const pelora_frame_t *frame = param->frames[i];
    if (!frame) return kInvalid;
    // All frames must share the first one's memory type, since the workspace and the later path
    // choices were made from it.
    if (pelora_frame_mem_type(frame) != mem) {
      AUX_LOG(ERR, "[%s] frames' mem type not the same\n", kName);
      return kInvalid;
    }
    pelora_frame_t *ready =
        prepare_frame(frame, param->color, at[i] == UINT64_MAX ? nullptr : base + at[i]);
    if (!ready) {
      AUX_LOG(ERR,
              "[%s] please check frame fmt and tensor color matching frame fmt:[%s], tensor "
              "expect: [%s]\n",
              kName, fmt_name(frame->pixfmt), fmt_name(packed_format(param->color)));
      return kInvalid;
    }
    prepared.frames.push_back(ready);
  }
  pelora_tensor_t *tensor = param->tensor;
  pelora_tensor_t *host = nullptr;
  if (pelora_tensor_mem_type(tensor) == PELORA_MEM_DEVICE && mem == PELORA_MEM_HOST) {
    AUX_LOG(TRC,
            "tensor on device, frame on host, create a host tensor for intermediate process.\n");
    // Made with the same shape, so the sample offsets computed for it hold for the device tensor
    // as well.
    host = pelora_tensor_alloc(tensor->name, &tensor->meta, PELORA_MEM_HOST);
    if (!host) return kFailed;
  }
  const int status = run_mode(param, host ? host : tensor, prepared.frames);
  if (host) {
    // Whatever the fill did lands in the device tensor; the copy's own status is not reported.
    (void)pelora_tensor_copy(host, tensor);
    pelora_tensor_free(&host);
  }
  return status;
}
