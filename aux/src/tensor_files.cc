// Tensors out of and into .npy files, and one image sample of a tensor into a frame.
#include <cstring>
#include <vector>

#include "aux_internal.h"
#include "npy.h"

namespace pelora::aux {
namespace {

// Moves tensor elements between .npy files, tensors and byte frames. Loading settles type, rank
// and size from the header, then allocates the tensor and reads the data into it. Saving and frame
// export run the other way: they check that the elements lie inside the buffer, get host bytes
// from host_elements and walk them by stride. A BufferHold in the exporting function owns the
// temporary host copy, so pointers from host_elements must not outlive it. Strides and offsets
// count elements and are multiplied by the element size where bytes are addressed.
struct BufferHold {
  pelora_buffer_t *b = nullptr;
  ~BufferHold() { pelora_buffer_free(&b); }
};

// The tensor's elements as host bytes: in place for a host tensor, else through a host copy of
// its whole buffer held by hold. NULL when the copy fails.
const uint8_t *host_elements(const pelora_tensor_t *t, BufferHold *hold) {
  const auto *raw = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(t->buffer));
  if (pelora_tensor_mem_type(t) == PELORA_MEM_HOST) return static_cast<const uint8_t *>(t->data);
  const uint64_t size = pelora_buffer_size(t->buffer);
  hold->b = pelora_buffer_alloc(size, PELORA_MEM_HOST);
  // The whole buffer is copied, not just the tensor's part, so the tensor's strides stay valid in
  // the copy. When the copy fails, hold still owns the allocation and frees it.
  if (!hold->b || pelora_buffer_copy(t->buffer, hold->b) != kOk) return nullptr;
  const auto *host = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(hold->b));
  // The tensor may start inside its buffer; the same byte distance is applied to the copy.
  return host + (static_cast<const uint8_t *>(t->data) - raw);
}

// Appends the elements of axes axis.. at base in row-major order.
void gather(const pelora_tensor_shape_t &s, uint64_t axis, const uint8_t *base, uint64_t size,
            std::vector<uint8_t> *out) {
  // step is in bytes. For float32 dims {2, 3} with strides {4, 1}, axis 0 steps 16 bytes and axis
  // 1 steps 4, so two runs of 12 bytes are appended and the gap element between the rows is
  // skipped.
  const uint64_t n = s.dims[axis], step = s.strides[axis] * size;
  if (axis + 1 == s.ndims) {
    if (step == size) {
      out->insert(out->end(), base, base + n * size);
    } else {
      for (uint64_t i = 0; i < n; ++i)
        out->insert(out->end(), base + i * step, base + i * step + size);
    }
    return;
  }
  for (uint64_t i = 0; i < n; ++i) gather(s, axis + 1, base + i * step, size, out);
}

// True when the whole shape (every axis) lies inside the buffer from data on.
bool whole_tensor_fits(const pelora_tensor_t *t) {
  const pelora_tensor_shape_t &s = t->meta;
  // The rank is checked before the loop indexes dims and strides with it.
  if (s.ndims < 1 || s.ndims > PELORA_TENSOR_MAX_DIMS) return false;
  const auto *raw = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(t->buffer));
  const auto *data = static_cast<const uint8_t *>(t->data);
  if (!raw || !data || data < raw) return false;
  using u128 = unsigned __int128;
  // Index of the furthest element reached, in 128 bits because a product of two 64-bit values may
  // not fit in 64.
  u128 last = 0;
  for (uint64_t a = 0; a < s.ndims; ++a) {
    // An empty axis is refused; dims - 1 would wrap around below.
    if (s.dims[a] == 0) return false;
    last += u128{s.dims[a] - 1} * s.strides[a];
  }
  // With float32 dims {2, 3}, strides {4, 1} and data at the buffer start, last is 1*4 + 2*1 = 6
  // and end is 7*4 = 28 bytes.
  const u128 end = u128{static_cast<uint64_t>(data - raw)} +
                   (last + 1) * static_cast<uint64_t>(pelora_data_type_size(s.elem_type));
  return end <= pelora_buffer_size(t->buffer);
}

}  // namespace

// Checks the far corner of a box starting offset elements after data. The extents are held against
// the buffer alone, not against dims, so callers compare those themselves. An empty extent is
// refused.
bool tensor_box_fits(const pelora_tensor_t *t, uint64_t offset, const uint64_t extent[4]) {
  const pelora_tensor_shape_t &s = t->meta;
  const auto *raw = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(t->buffer));
  const auto *data = static_cast<const uint8_t *>(t->data);
  if (!raw || !data || data < raw) return false;
  using u128 = unsigned __int128;
  u128 last = offset;
  for (uint64_t a = 0; a < 4; ++a) {
    if (extent[a] == 0) return false;
    // An axis the shape lacks counts as stride 1, the same rule stride_of uses in the sample fill.
    last += u128{extent[a] - 1} * (a < s.ndims ? s.strides[a] : 1);
  }
  const u128 end = u128{static_cast<uint64_t>(data - raw)} +
                   (last + 1) * static_cast<uint64_t>(pelora_data_type_size(s.elem_type));
  return end <= pelora_buffer_size(t->buffer);
}

}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API pelora_tensor_t *pelora_tensor_from_npy(const char *path,
                                                                   const char *name, int mem_type) {
  static const char *const kName = "pelora_tensor_from_npy";
  if (!path) return nullptr;
  FILE *fp = fopen(path, "rb");
  NpyHeader h;
  bool parsed = false;
  // A failed open does not return here: parsed stays false, type stays 0, and the call ends with
  // the type message and NULL.
  if (!fp) {
    fprintf(stderr, "npy_load: Unable to open file %s\n", path);
    fflush(stderr);
  } else {
    parsed = parse_npy_header(fp, &h);
  }
  // The element type is settled before a byte of data is read.
  int type = 0;
  if (parsed && h.kind == 'f' && h.word_size == 4) type = PELORA_DATA_FLOAT32;
  if (parsed && h.kind == 'u' && h.word_size == 1) type = PELORA_DATA_UINT8;
  pelora_tensor_t *tensor = nullptr;
  if (!type) {
    AUX_LOG(ERR, "only support float32 and uint8\n");
  } else if (h.shape.size() > PELORA_TENSOR_MAX_DIMS) {
    AUX_LOG(ERR, "%s pelora tensor max dims is %d, npy file shape is %d\n", kName,
            PELORA_TENSOR_MAX_DIMS, static_cast<int>(h.shape.size()));
  } else if (h.shape.empty()) {
    AUX_LOG(ERR, "%s the npy file's shape has no dims\n", kName);
  } else if (h.num_vals * h.word_size > kNpyMaxBytes) {
    AUX_LOG(ERR, "%s npy data of %llu bytes is above the limit of %llu\n", kName,
            static_cast<unsigned long long>(h.num_vals * h.word_size),
            static_cast<unsigned long long>(kNpyMaxBytes));
  } else {
    pelora_tensor_shape_t shape;
    pelora_tensor_generate_contiguous_shape(&shape, type, h.shape.size(), h.shape.data());
    tensor = pelora_tensor_alloc(name, &shape, mem_type);
  }
  if (tensor) {
    // Row-major whatever the Fortran flag says; a short file leaves zeros after what it held.
    const uint64_t bytes = h.num_vals * h.word_size;
    // The tensor's own memory type decides the path. Host tensors are read in place; others go
    // through a host block and a buffer copy.
    if (pelora_tensor_mem_type(tensor) == PELORA_MEM_HOST) {
      load_the_npy_file(fp, tensor->data, bytes);
    } else {
      std::vector<uint8_t> block(bytes, 0);
      load_the_npy_file(fp, block.data(), bytes);
      // The view is made on block's storage, so block has to live until the copy is done.
      pelora_buffer_t *view =
          pelora_buffer_make(block.data(), bytes, PELORA_MEM_HOST, nullptr, nullptr);
      const int status = view ? pelora_buffer_copy(view, tensor->buffer) : kFailed;
      pelora_buffer_free(&view);
      // The return below relies on this call resetting tensor to NULL.
      if (status != kOk) pelora_tensor_free(&tensor);
    }
  }
  if (fp) fclose(fp);
  return tensor;
}

PELORA_EXTERN_C PELORA_API int pelora_tensor_to_npy(const pelora_tensor_t *tensor,
                                                    const char *path) {
  if (!tensor || !path) return kInvalid;
  const int type = tensor->meta.elem_type;
  if (type != PELORA_DATA_FLOAT32 && type != PELORA_DATA_UINT8) {
    AUX_LOG(ERR, "no support tensor elem type\n");
    return kInvalid;
  }
  // The elements the shape names, in row-major order, whatever the strides; a record whose shape
  // reaches past its buffer is refused rather than read beyond it.
  if (!whole_tensor_fits(tensor)) {
    AUX_LOG(ERR, "pelora_tensor_to_npy the tensor's shape leaves its buffer\n");
    return kInvalid;
  }
  BufferHold hold;
  const uint8_t *base = host_elements(tensor, &hold);
  if (!base) return kFailed;
  const uint64_t size = static_cast<uint64_t>(pelora_data_type_size(type));
  const pelora_tensor_shape_t &s = tensor->meta;
  std::vector<uint64_t> dims(s.dims, s.dims + s.ndims);
  const char kind = type == PELORA_DATA_FLOAT32 ? 'f' : 'u';
  // Contiguous elements are already in file order and are written without packing.
  if (pelora_tensor_is_contiguous(&s)) return npy_save(path, base, dims, kind, size);
  std::vector<uint8_t> packed;
  packed.reserve(pelora_tensor_count(&s) * size);
  gather(s, 0, base, size, &packed);
  return npy_save(path, packed.data(), dims, kind, size);
}

// Builds a new host frame from sample index and hands it to the caller through *frame. The
// unsupported-type return sets *frame to NULL; the other failures leave it untouched, so callers
// must go by the status.
PELORA_EXTERN_C PELORA_API int pelora_tensor_to_frames(const pelora_tensor_t *tensor,
                                                       uint32_t color, uint64_t index,
                                                       pelora_frame_t **frame) {
  if (!tensor || !frame) return kInvalid;
  const uint32_t fmt = get_frame_fmt_from_tensor_color(color);
  if (!fmt) return kInvalid;
  const pelora_tensor_shape_t &s = tensor->meta;
  // An image sample: four axes, an existing sample, one plane per byte of the pixel.
  const uint64_t planes = static_cast<uint64_t>(pelora_frame_pixel_size(fmt));
  // Height and width must fit the int32 sizes a frame is allocated with.
  if (s.ndims != 4 || index >= s.dims[0] || s.dims[1] != planes || s.dims[2] > INT32_MAX ||
      s.dims[3] > INT32_MAX) {
    AUX_LOG(ERR, "pelora_tensor_to_frames needs a tensor of N x %d x H x W and a sample below N\n",
            static_cast<int>(planes));
    return kInvalid;
  }
  const int type = s.elem_type;
  if (type != PELORA_DATA_INT8 && type != PELORA_DATA_UINT8 && type != PELORA_DATA_FLOAT32) {
    *frame = nullptr;
    AUX_LOG(ERR, "Not support tensor element type: %d\n", type);
    return kInvalid;
  }
  const uint64_t extent[4] = {1, planes, s.dims[2], s.dims[3]};
  if (!tensor_box_fits(tensor, index * s.strides[0], extent)) {
    AUX_LOG(ERR, "pelora_tensor_to_frames the sample leaves the tensor's buffer\n");
    return kInvalid;
  }
  const auto h = static_cast<int32_t>(s.dims[2]), w = static_cast<int32_t>(s.dims[3]);
  pelora_frame_t *out = pelora_frame_alloc(PELORA_MEM_HOST, fmt, w, h, nullptr, 0);
  if (!out) return kFailed;
  BufferHold hold;
  const uint8_t *base = host_elements(tensor, &hold);
  if (!base) {
    pelora_frame_free(&out);
    return kFailed;
  }
  const uint64_t size = static_cast<uint64_t>(pelora_data_type_size(type));
  const uint64_t s1 = s.strides[1], s2 = s.strides[2], s3 = s.strides[3];
  // For contiguous float32 dims {2, 3, 4, 5} the strides are 60, 20, 5, 1, so sample 1 starts 240
  // bytes after base.
  const uint8_t *sample = base + index * s.strides[0] * size;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = out->plane[0] + static_cast<int64_t>(y) * out->stride[0];
    for (uint64_t k = 0; k < planes; ++k) {
      const uint8_t *in = sample + (k * s1 + static_cast<uint64_t>(y) * s2) * size;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *e = in + static_cast<uint64_t>(x) * s3 * size;
        uint8_t v;
        if (type == PELORA_DATA_FLOAT32) {
          float f;
          // Copied bytewise, since e is a plain byte pointer with no promise of float alignment.
          memcpy(&f, e, sizeof f);
          v = low_byte(f);
        } else {
          // INT8 elements keep their bit pattern: -1 becomes 255.
          v = *e;
        }
        // Planes become interleaved bytes: with 3 planes, x = 2 and k = 1 land on byte 7 of the
        // row. No channel is swapped, because fmt was chosen to match the tensor's color.
        row[static_cast<uint64_t>(x) * planes + k] = v;
      }
    }
  }
  *frame = out;
  return kOk;
}
