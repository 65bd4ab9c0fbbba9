// Frames into tensor samples: the request checks, each frame made to suit the tensor colour, and
// the plain fill (mode 0). The resize and warp modes are not available yet.
#include <algorithm>
#include <cstring>
#include <vector>

#include "aux_internal.h"
#include "pelora/pelora_device.h"

namespace pelora::aux {
namespace {

constexpr const char *kName = "pelora_frame_transform_to_tensor";

uint32_t packed_format(uint32_t color) {
  return color == PELORA_TENSOR_COLOR_BGR   ? PELORA_PIXFMT_BGR24
         : color == PELORA_TENSOR_COLOR_RGB ? PELORA_PIXFMT_RGB24
                                            : PELORA_PIXFMT_GRAY;
}

bool is_yuv420(uint32_t f) {
  return f == PELORA_PIXFMT_NV12 || f == PELORA_PIXFMT_NV21 || f == PELORA_PIXFMT_YU12;
}

const char *mem_name(int mem_type) {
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

// A new record of the frame in a format that fills the colour, or NULL when none can be made.
pelora_frame_t *prepare_frame(const pelora_frame_t *frame, uint32_t color) {
  const uint32_t fmt = frame->pixfmt, want = packed_format(color);
  if (fmt == PELORA_PIXFMT_RGB24 || fmt == PELORA_PIXFMT_BGR24 ||
      (color == PELORA_TENSOR_COLOR_GRAY && fmt == PELORA_PIXFMT_GRAY)) {
    return pelora_frame_ref(frame);
  }
  pelora_frame_t *out = nullptr;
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
    if (pelora_frame_cvt_color(frame, &out, static_cast<pelora_pixfmt_e>(want)) != kOk) {
      pelora_frame_free(&out);
    }
    return out;
  }
  AUX_LOG(DBG,
          "**slowly** [%s] tensor needs bgr24/rgb24 frame, given frame's format: [%s], auto "
          "convert to [%s]\n",
          fmt_name(want), fmt_name(fmt), fmt_name(want));
  pelora_frame_t *even = nullptr;
  if (fmt == PELORA_PIXFMT_NV12 || fmt == PELORA_PIXFMT_NV21) {
    even = pelora_frame_roi(frame, {0, 0, frame->width & ~1, frame->height & ~1});
    if (!even) return nullptr;
  }
  if (pelora_frame_cvt_color(even ? even : frame, &out, static_cast<pelora_pixfmt_e>(want)) != kOk) {
    pelora_frame_free(&out);
  }
  pelora_frame_free(&even);
  return out;
}

// Truncation toward zero, low 8 bits kept; values beyond the 32-bit range (and NaN) give the
// 0x80000000 of the processor's conversion, whose low byte is 0.
inline uint8_t low_byte(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

uint64_t extent_of(const pelora_tensor_shape_t &s, int axis) {
  return static_cast<uint64_t>(axis) < s.ndims ? s.dims[axis] : 1;
}
uint64_t stride_of(const pelora_tensor_shape_t &s, int axis) {
  return static_cast<uint64_t>(axis) < s.ndims ? s.strides[axis] : 1;
}

// True when every element the sample at offset addresses (planes x H x W) lies in the buffer.
bool sample_fits(const pelora_tensor_t *t, uint64_t offset, uint64_t planes, uint64_t elem_size) {
  const pelora_tensor_shape_t &s = t->meta;
  const auto *start = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(t->buffer));
  const auto *data = static_cast<const uint8_t *>(t->data);
  const uint64_t h = extent_of(s, 2), w = extent_of(s, 3);
  if (!start || !data || data < start || h == 0 || w == 0) return false;
  using u128 = unsigned __int128;
  const u128 last = u128{offset} + u128{planes - 1} * stride_of(s, 1) +
                    u128{h - 1} * stride_of(s, 2) + u128{w - 1} * stride_of(s, 3);
  const u128 end = u128{static_cast<uint64_t>(data - start)} + (last + 1) * elem_size;
  return end <= pelora_buffer_size(t->buffer);
}

template <typename T>
struct Store;
template <>
struct Store<float> {
  static float of(float v) { return v; }
};
template <>
struct Store<uint8_t> {
  static uint8_t of(float v) { return low_byte(v); }
};

// The sample at element offset: the frame's top-left corner on row 0, column 0, clipped to
// H x W; what the frame does not cover takes the pad value of its plane.
template <typename T>
void fill_sample(pelora_tensor_t *t, uint64_t offset, uint32_t color, const pelora_frame_t *f,
                 const float m[3], const float s[3], const float p[3]) {
  const pelora_tensor_shape_t &shape = t->meta;
  const uint64_t h = extent_of(shape, 2), w = extent_of(shape, 3);
  const uint64_t s1 = stride_of(shape, 1), s2 = stride_of(shape, 2), s3 = stride_of(shape, 3);
  const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(f->height), h);
  const uint64_t cols = std::min<uint64_t>(static_cast<uint64_t>(f->width), w);
  T *sample = static_cast<T *>(t->data) + offset;
  const bool gray = color == PELORA_TENSOR_COLOR_GRAY;
  const int planes = gray ? 1 : 3;
  // Byte of each tensor plane within a pixel: planes are R, G, B for RGB and B, G, R for BGR.
  const bool rgb_frame = f->pixfmt == PELORA_PIXFMT_RGB24;
  const int red = rgb_frame ? 0 : 2, blue = rgb_frame ? 2 : 0;
  const int byte_of[3] = {color == PELORA_TENSOR_COLOR_RGB ? red : blue, 1,
                          color == PELORA_TENSOR_COLOR_RGB ? blue : red};
  const float r[3] = {1.0f / s[0], 1.0f / s[1], 1.0f / s[2]};
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t *row = y < rows ? f->plane[0] + y * static_cast<uint64_t>(f->stride[0]) : nullptr;
    for (int k = 0; k < planes; ++k) {
      T *out = sample + static_cast<uint64_t>(k) * s1 + y * s2;
      const T pad = Store<T>::of(gray ? p[1] : p[k]);
      uint64_t x = 0;
      if (row && gray) {
        for (; x < cols; ++x) {
          int32_t luma;
          if (f->pixfmt == PELORA_PIXFMT_GRAY) {
            luma = row[x];
          } else {
            const uint8_t *px = row + 3 * x;
            const int32_t R = px[red], G = px[1], B = px[blue];
            luma = std::min(255, std::max(0, (4899 * R + 9617 * G + 1868 * B + 8192) >> 14));
          }
          out[x * s3] = Store<T>::of((static_cast<float>(luma) - m[1]) / s[1]);
        }
      } else if (row) {
        for (; x < cols; ++x) {
          out[x * s3] = Store<T>::of((static_cast<float>(row[3 * x + byte_of[k]]) - m[k]) * r[k]);
        }
      }
      for (; x < w; ++x) out[x * s3] = pad;
    }
  }
}

// One sample from one prepared frame on the host.
int frame_to_tensor(pelora_tensor_t *t, uint64_t offset, uint32_t color,
                    const pelora_frame_t *frame, const float mean[3], const float std[3],
                    const float pad[3]) {
  if (!t || !frame || !frame->plane[0]) return kInvalid;
  if (int status = check_frame_fmt_for_tensor_color(frame->pixfmt, color, "pelora_frame_to_tensor")) {
    return status;
  }
  if (pelora_tensor_mem_type(t) == PELORA_MEM_DEVICE) return kUnsupported;
  const int type = t->meta.elem_type;
  if (type != PELORA_DATA_UINT8 && type != PELORA_DATA_FLOAT32) return kUnsupported;
  const uint64_t planes = color == PELORA_TENSOR_COLOR_GRAY ? 1 : 3;
  // The fill writes planes x H x W elements: a tensor that does not hold them is refused
  // before anything is written.
  if (extent_of(t->meta, 1) < planes ||
      !sample_fits(t, offset, planes, static_cast<uint64_t>(pelora_data_type_size(type)))) {
    AUX_LOG(ERR, "[%s] the tensor does not hold the sample at element %llu\n", kName,
            static_cast<unsigned long long>(offset));
    return kInvalid;
  }
  pelora_frame_t *host = nullptr;
  if (pelora_frame_mem_type(frame) != PELORA_MEM_HOST) {
    const int status = pelora_frame_download(frame, &host);
    AUX_LOG(TRC,
            "[%s] Memory type not match between frame and tensor, will follow tensor memory type: "
            "host.\n",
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
  if (type == PELORA_DATA_FLOAT32) {
    fill_sample<float>(t, offset, color, frame, m, s, p);
  } else {
    fill_sample<uint8_t>(t, offset, color, frame, m, s, p);
  }
  pelora_frame_free(&host);
  return kOk;
}

int run_mode(const pelora_transform_param_t *param, pelora_tensor_t *tensor,
             const std::vector<pelora_frame_t *> &frames) {
  const uint32_t mode = param->flags & PELORA_TRANSFORM_MODE_MASK;
  if (mode > 3 || (mode >= PELORA_TRANSFORM_WARP && !param->matrices)) return kInvalid;
  if (mode != PELORA_TRANSFORM_NONE) {
    AUX_LOG(ERR, "[%s] transform mode %u is not available yet\n", kName, mode);
    return kInvalid;
  }
  const uint64_t stride = pelora_tensor_calc_offset(&tensor->meta, 1, 0, 0, 0);
  static const float kZero[3] = {0, 0, 0};
  for (size_t i = 0; i < frames.size(); ++i) {
    // The offset in 64 bits: a 32-bit product would wrap onto an earlier sample.
    const float *pad = param->pads ? param->pads + 3 * i : kZero;
    if (int status = frame_to_tensor(tensor, i * stride, param->color, frames[i], param->mean,
                                     param->std, pad)) {
      return status;
    }
  }
  return kOk;
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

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
  pelora_buffer_t *&workspace = *param->workspace;
  const int workspace_mem = pelora_buffer_mem_type(workspace);
  if (workspace_mem != mem) {
    AUX_LOG(TRC, "[%s] frame mem type: %s, buffer mem type: %s, reallocate buffer memory.\n", kName,
            mem_name(mem), mem_name(workspace_mem));
    pelora_buffer_free(&workspace);
    workspace = pelora_buffer_alloc(1024, mem);
    if (!workspace) return kFailed;
  }
  FrameSet prepared;
  prepared.frames.reserve(param->count);
  for (uint64_t i = 0; i < param->count; ++i) {
    const pelora_frame_t *frame = param->frames[i];
    if (!frame) return kInvalid;
    if (pelora_frame_mem_type(frame) != mem) {
      AUX_LOG(ERR, "[%s] frames' mem type not the same\n", kName);
      return kInvalid;
    }
    pelora_frame_t *ready = prepare_frame(frame, param->color);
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
    AUX_LOG(TRC, "tensor on device, frame on host, create a host tensor for intermediate process.\n");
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
