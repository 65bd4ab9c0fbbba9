// Frame preprocessing into input tensors: the transform path, which hands frames and geometry to
// a graph input that carries a transform record, and the fallback through the image library.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dorn_net.h"
#include "pelora/pelora_device.h"
#include "pelora/pelora_log.h"

// Turns the frames of a request into a transform record on a graph input, or passes the request to
// the image library. preprocess finds the tensor by name and picks the way by has_transform. On
// the transform path a frame goes through memory_step, device_step and image_of; the results
// gather in a Made and in a copy of the input's arrays, and replace the network's state once the
// whole batch has succeeded. The fallback swaps device frames for cached host copies on three
// devices, then calls the library. Conversion, resizing and tensor filling go through g_aux.
#define DORN_LOG(level, ...) PELORA_LOG_TAGGED(PELORA_LOG_##level, "dorn", __VA_ARGS__)

namespace dorn {
namespace {

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

// Filled by position, so the order has to follow the fields of AuxCalls: tensor call, colour
// conversion, resize.
const AuxCalls kLibrary = {pelora_frame_transform_to_tensor, pelora_frame_cvt_color,
                           pelora_frame_resize};
// The table in use is a copy, so aux_calls can hand out a writable reference while kLibrary keeps
// the entries to restore.
AuxCalls g_aux = kLibrary;

struct FrameFree {
  void operator()(pelora_frame_t *f) const { pelora_frame_free(&f); }
};
using FramePtr = std::unique_ptr<pelora_frame_t, FrameFree>;

// Frames and records made for one call, released unless the call hands them to the network.
struct Made {
  std::vector<pelora_frame_t *> frames;
  std::vector<frame_image_t *> images;
  // After the swaps in preprocess_transform both vectors hold what release_frames left, which is
  // nothing, so there this frees only after an early exit. In the fallback it frees the host
  // frames once the library call has returned.
  ~Made() {
    for (frame_image_t *image : images) delete image;
    for (pelora_frame_t *&f : frames) pelora_frame_free(&f);
  }
};

std::string bound_device() {
  // With no name the result is "host", which matches none of the device branches, so frames then
  // pass device_step unchanged.
  const char *name = pelora_device_get_name();
  return name ? name : "host";
}

// Lowest bit of width and height cleared (NV12 wants even sides).
void make_even(pelora_frame_t *f) {
  // 101x51 becomes 100x50. Planes and strides stay, so the last column or row simply drops out.
  // This edits the record in place, which is why callers pass the working frame and not the
  // request's.
  f->width &= ~1;
  f->height &= ~1;
}

// A new frame in fmt, NULL when the conversion fails.
pelora_frame_t *convert(const pelora_frame_t *f, uint32_t fmt) {
  pelora_frame_t *out = nullptr;
  // Freeing through &out also resets it, so a half-made frame is never returned and callers need
  // to test for NULL only.
  if (g_aux.cvt_color(f, &out, static_cast<pelora_pixfmt_e>(fmt)) != 0) pelora_frame_free(&out);
  return out;
}

pelora_frame_t *resize(const pelora_frame_t *f, const uint32_t size[2]) {
  pelora_frame_t *out = nullptr;
  const pelora_size2d_t target{static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1])};
  if (g_aux.resize(f, &out, target) != 0) pelora_frame_free(&out);
  return out;
}

// Formats that acldevice takes without conversion. The static set is built on the first call,
// which C++11 makes safe across threads.
const std::set<uint32_t> &acl_formats() {
  static const std::set<uint32_t> formats = {
      PELORA_PIXFMT_GRAY,  PELORA_PIXFMT_NV12, PELORA_PIXFMT_NV21, PELORA_PIXFMT_BGR24,
      PELORA_PIXFMT_RGB24, PELORA_PIXFMT_BGRA, PELORA_PIXFMT_ARGB};
  return formats;
}

uint64_t channel_extent(const pelora_tensor_t *t) {
  // Axis 1 is read as the channel count: dims {1, 3, 64, 96} give 3. A tensor with fewer than two
  // axes counts as one channel.
  return t->meta.ndims > 1 ? t->meta.dims[1] : 1;
}

// The working frame of one frame: in the tensor's memory type. NULL when a transfer fails.
pelora_frame_t *memory_step(const pelora_frame_t *frame, const pelora_tensor_t *tensor,
                            const std::string &device) {
  const int tensor_mem = pelora_tensor_mem_type(tensor);
  const int frame_mem = pelora_frame_mem_type(frame);
  pelora_frame_t *out = nullptr;
  // Even without a transfer the caller gets a record of its own, which make_even may change and
  // FramePtr frees.
  if (tensor_mem == frame_mem) return pelora_frame_ref(frame);
  if (tensor_mem == PELORA_MEM_DEVICE) {
    DORN_LOG(DBG, "auto upload frame.\n");
    if (device == "acldevice") {
      TransferCache *cache = upload_cache();
      // Here the pixels come from the cache, so a buffer sent again costs no second upload while
      // its entry lasts. A missing cache fails the call.
      return cache ? cache->get_or_copy(frame) : nullptr;
    }
    if (pelora_frame_upload(frame, &out) != 0) pelora_frame_free(&out);
    return out;
  }
  if (tensor_mem == PELORA_MEM_HOST && frame_mem == PELORA_MEM_DEVICE) {
    DORN_LOG(TRC, "auto download frame.\n");
    if (pelora_frame_download(frame, &out) != 0) pelora_frame_free(&out);
    return out;
  }
  DORN_LOG(WRN,
           "Got unkonwn mem type for tensor: %s, which should be PELORA_MEM_HOST or "
           "PELORA_MEM_DEVICE\n",
           tensor->name);
  // The frame goes on as it is.
  return pelora_frame_ref(frame);
}

// What frame j becomes on the bound device: a new frame, NULL when a step fails. size is frame
// j's target size (width, height) or NULL; ssdevice evens it for 4:2:0 frames.
pelora_frame_t *device_step(pelora_frame_t *w, uint64_t j, const pelora_transform_param_t *req,
                            const std::string &device, uint32_t *size) {
  const uint32_t fmt = w->pixfmt;
  if (device == "vxpu_device") {
    if (fmt == PELORA_PIXFMT_GRAY || fmt == PELORA_PIXFMT_NV12 || fmt == PELORA_PIXFMT_NV21 ||
        fmt == PELORA_PIXFMT_AFBC) {
      return pelora_frame_ref(w);
    }
    // Has to run before the conversion, which takes its dimensions from this record.
    make_even(w);
    DORN_LOG(TRC, "Required frame fmt is %d, but got %d, convert to %d automatically.",
             PELORA_PIXFMT_NV12, fmt, PELORA_PIXFMT_NV12);
    return convert(w, PELORA_PIXFMT_NV12);
  }
  if (device == "acldevice") {
    if (!acl_formats().count(fmt)) {
      make_even(w);
      DORN_LOG(TRC, "frame %d not supported by atlas, convert to %d automatically.", fmt,
               PELORA_PIXFMT_NV12);
      return convert(w, PELORA_PIXFMT_NV12);
    }
    // Gray is in the accepted set, so it gets past the test above and needs this one: a
    // three-channel input cannot be fed from one gray plane.
    if (fmt == PELORA_PIXFMT_GRAY && channel_extent(req->tensor) == 3) {
      make_even(w);
      DORN_LOG(WRN,
               "Received grey input frame, but tensor has 3 channel, converting to nv12 "
               "automatically");
      return convert(w, PELORA_PIXFMT_NV12);
    }
    return pelora_frame_ref(w);
  }
  if (device == "ssdevice") {
    DORN_LOG(TRC, "resize frame %d \n", static_cast<int>(j));
    // The test uses the format before conversion. The values are changed in the caller's working
    // copy, so dest_rects later gets the evened size too: {33, 17} becomes {32, 16} for NV12 but
    // stays for BGR24.
    if (size && (fmt == PELORA_PIXFMT_NV12 || fmt == PELORA_PIXFMT_NV21 ||
                 fmt == PELORA_PIXFMT_YU12)) {
      size[0] &= ~1u;
      size[1] &= ~1u;
    }
    FramePtr sized;
    if (req->rois) {
      // Four values per frame: x, y, width, height. Frame 2 starts at element 8.
      const int32_t *r = req->rois + 4 * j;
      FramePtr region(pelora_frame_roi(w, {r[0], r[1], r[2], r[3]}));
      if (!region) return nullptr;
      // A region without a target size stays at its own size.
      sized.reset(size ? resize(region.get(), size) : region.release());
    } else {
      sized.reset(size ? resize(w, size) : pelora_frame_ref(w));
    }
    if (!sized) return nullptr;
    // An unknown colour has no format to convert to (its ERR is logged); the frame goes on.
    const uint32_t want = get_frame_fmt_from_tensor_color(req->color);
    // release hands the reference to the caller; on the conversion path sized frees the
    // intermediate frame on return.
    if (want == 0 || sized->pixfmt == want) return sized.release();
    DORN_LOG(TRC, "frame %d needs to convert format\n", static_cast<int>(j));
    return convert(sized.get(), want);
  }
  if (device == "cambricon") {
    const uint64_t channels = channel_extent(req->tensor);
    uint32_t want = fmt;
    // The flags are compared as whole values, not bit by bit. RESIZE with HISTOGRAM, or WARP with
    // CHANNEL_NORM, matches no branch and leaves want equal to fmt.
    if (req->flags == PELORA_TRANSFORM_RESIZE ||
        req->flags == (PELORA_TRANSFORM_RESIZE | PELORA_TRANSFORM_CHANNEL_NORM)) {
      if (channels == 1 && fmt != PELORA_PIXFMT_GRAY) want = PELORA_PIXFMT_GRAY;
      // NV12 is accepted as it is when resizing, while the warp branch below turns it into ARGB.
      if (channels == 3 && fmt != PELORA_PIXFMT_NV12 && fmt != PELORA_PIXFMT_ARGB) {
        want = PELORA_PIXFMT_ARGB;
      }
    } else if (req->flags == PELORA_TRANSFORM_WARP) {
      if (channels == 3) want = PELORA_PIXFMT_ARGB;
      if (channels == 1) want = PELORA_PIXFMT_GRAY;
    }
    if (want == fmt) return pelora_frame_ref(w);
    DORN_LOG(DBG, "input format %s not supported by cncv, convert to %s automatically.\n",
             pelora_frame_pixfmt_to_string(fmt), pelora_frame_pixfmt_to_string(want));
    return convert(w, want);
  }
  return pelora_frame_ref(w);
}

// The record borrows its pointers from the frame and adds no reference, so the frame must be kept
// at least as long as the image.
frame_image_t *image_of(const pelora_frame_t *f) {
  auto *image = new frame_image_t();
  image->pixfmt = f->pixfmt;
  image->width = static_cast<uint32_t>(f->width);
  image->height = static_cast<uint32_t>(f->height);
  image->user_value = f->user_value;
  image->plane_num = static_cast<uint32_t>(f->plane_num);
  for (int p = 0; p < 4; ++p) {
    image->plane[p] = f->plane[p];
    image->stride[p] = static_cast<uint32_t>(f->stride[p]);
  }
  image->data = pelora_buffer_raw_pointer(f->buffer);
  image->data_size = pelora_buffer_size(f->buffer);
  image->extra_info = f->extra_info ? pelora_buffer_raw_pointer(f->extra_info) : nullptr;
  return image;
}

}  // namespace

AuxCalls &aux_calls() { return g_aux; }
const AuxCalls &aux_library() { return kLibrary; }

uint32_t get_frame_fmt_from_tensor_color(uint32_t color) {
  switch (color) {
    case PELORA_TENSOR_COLOR_BGR: return PELORA_PIXFMT_BGR24;
    case PELORA_TENSOR_COLOR_RGB: return PELORA_PIXFMT_RGB24;
    case PELORA_TENSOR_COLOR_GRAY: return PELORA_PIXFMT_GRAY;
    default:
      DORN_LOG(ERR, "%s Not support tensor color type: %d\n",
               "PeloraNN::get_frame_fmt_from_tensor_color", static_cast<int>(color));
      // device_step reads 0 as "no target format" and skips the conversion.
      return 0;
  }
}

void PeloraDorn::release_frames(const std::string &name) {
  // Indexing creates empty entries for a name not seen before, so a first call has nothing to
  // release.
  std::vector<frame_image_t *> &records = images[name];
  std::vector<pelora_frame_t *> &held = frames[name];
  for (size_t i = 0; i < records.size(); ++i) {
    delete records[i];
    records[i] = nullptr;
    if (i < held.size()) pelora_frame_free(&held[i]);
  }
  // Catches frames beyond the number of records; slots freed in the loop above are NULL by now.
  for (pelora_frame_t *&f : held) pelora_frame_free(&f);
  records.clear();
  held.clear();
}

int PeloraDorn::preprocess(const pelora_transform_param_t *request) {
  if (!request || !request->tensor) return kInternal;
  const pelora_tensor_t *tensor = request->tensor;
  // The length is bounded by the field's size, so a name that fills it without a terminator is
  // still read correctly.
  const std::string name(tensor->name, strnlen(tensor->name, sizeof tensor->name));
  tensor_t *t = find(name.c_str());
  if (!t) return kInternal;
  return t->has_transform ? preprocess_transform(request, t, name) : preprocess_fallback(request);
}

int PeloraDorn::preprocess_transform(const pelora_transform_param_t *req, tensor_t *t,
                                     const std::string &name) {
  // The last input of the name gives the geometry.
  tensor_t **inputs = nullptr;
  uint64_t input_count = 0;
  parade_get_inputs(graph, &input_count, &inputs);
  tensor_t *input = nullptr;
  for (uint64_t i = 0; i < input_count; ++i) {
    // No break here: with duplicate names the later input replaces the earlier one.
    if (inputs[i]->name && name == inputs[i]->name) input = inputs[i];
  }
  // Offsets are split over four axes; another count has no x and y to give.
  const tensor_t *shaped = input ? input : t;
  if (shaped->shape.dim_size != 4) {
    DORN_LOG(ERR, "The input tensor '%s' has %d axes, frame preprocessing needs 4\n",
             name.c_str(), static_cast<int>(shaped->shape.dim_size));
    return kInternal;
  }
  const uint64_t count = req->count;
  // A count of zero is valid without a frame array and registers a record with no images.
  if (count && !req->frames) return kInternal;
  for (uint64_t j = 0; j < count; ++j) {
    if (!req->frames[j]) return kInternal;
  }

  uint64_t index[4] = {0, 0, 0, 0};
  if (!input) {
    DORN_LOG(ERR, "cannot find the input tensor with name '%s' in network\n", name.c_str());
  } else {
    const pelora_tensor_t *tensor = req->tensor;
    const uint64_t elem = static_cast<uint64_t>(pelora_data_type_size(tensor->meta.elem_type));
    const auto start = reinterpret_cast<uintptr_t>(pelora_buffer_raw_pointer(tensor->buffer));
    const auto data = reinterpret_cast<uintptr_t>(tensor->data);
    // Distance of the tensor's data from the start of its buffer, in elements. An unknown element
    // size or data before the start counts as no offset, which also avoids a division by zero.
    uint64_t offset = elem && data >= start ? (data - start) / elem : 0;
    // Peels the offset into one index per axis, last axis first. For dims {1, 3, 64, 96} an offset
    // of 490 gives x = 490 % 96 = 10, then 490 / 96 = 5 gives y = 5, and nothing is left for the
    // channel.
    for (int a = 3; a >= 0; --a) {
      const uint64_t extent = input->shape.dim[a];
      if (extent == 0) continue;
      index[a] = offset % extent;
      offset /= extent;
    }
  }
  for (int a = 0; a < 2; ++a) {
    if (index[a]) {
      DORN_LOG(ERR, "The input tensor has an offset on axis-%d, which is not supported\n", a);
    }
  }
  const auto x = static_cast<int32_t>(index[3]), y = static_cast<int32_t>(index[2]);

  // Everything is made aside first: a failing frame leaves the input's last state in place.
  const std::string device = bound_device();
  Made made;
  // Reserving up front means push_back cannot throw for lack of room, so a finished frame is not
  // lost before made owns it.
  made.frames.reserve(count);
  made.images.reserve(count);
  // Starting from a copy keeps the earlier rows of arrays that this request does not supply; rows
  // added by resize start at zero. The lookup also creates the entry that find relies on below.
  TransformArrays arrays = transform_arrays[name];
  arrays.rois.resize(4 * count);
  arrays.dest_rects.resize(4 * count);
  arrays.matrices.resize(9 * count);
  std::vector<uint32_t> sizes;
  // device_step may even these values, so it works on a copy and the request's array is only read.
  if (req->sizes) sizes.assign(req->sizes, req->sizes + 2 * count);
  for (uint64_t j = 0; j < count; ++j) {
    // The transfer comes first, so cropping, resizing and conversion run on pixels already in the
    // tensor's memory type.
    FramePtr working(memory_step(req->frames[j], req->tensor, device));
    if (!working) return kInternal;
    uint32_t *size = req->sizes ? &sizes[2 * j] : nullptr;
    pelora_frame_t *ready = device_step(working.get(), j, req, device, size);
    if (!ready) return kInternal;
    made.frames.push_back(ready);
    made.images.push_back(image_of(ready));
    if (req->rois) std::memcpy(&arrays.rois[4 * j], req->rois + 4 * j, 4 * sizeof(int32_t));
    if (size) {
      int32_t *rect = &arrays.dest_rects[4 * j];
      rect[0] = x;
      rect[1] = y;
      rect[2] = static_cast<int32_t>(size[0]);
      rect[3] = static_cast<int32_t>(size[1]);
    }
    if (req->matrices) {
      std::memcpy(&arrays.matrices[9 * j], req->matrices + 9 * j, 9 * sizeof(float));
    }
  }

  // No early return may be added between here and parade_set_input_transform: the record set by
  // the previous call still points at the images released here.
  release_frames(name);
  auto &kept = *transform_arrays.find(name);
  kept.second = std::move(arrays);
  images[name].swap(made.images);
  frames[name].swap(made.frames);

  // The third group of matrix keeps what the graph gave it.
  input_transform_t record = *tensor_transform(t);
  record.name = kept.first.c_str();  // the caller may free its tensor as soon as this returns
  record.mode = req->flags;
  record.count = count;
  record.images = images[name].data();
  record.color = req->color;
  record.rois = kept.second.rois.data();
  record.dest_rects = kept.second.dest_rects.data();
  record.matrices = kept.second.matrices.data();
  std::memcpy(record.matrix, req->mean, sizeof req->mean);
  std::memcpy(record.matrix + 3, req->std, sizeof req->std);
  parade_set_input_transform(graph, &record);
  return 0;
}

int PeloraDorn::preprocess_fallback(const pelora_transform_param_t *req) {
  DORN_LOG(TRC, "can not support preprocess for this model, fallback to aux impl.\n");
  const std::string device = bound_device();
  // For other devices, and for a request without frames, the library gets the request unchanged.
  if ((device != "acldevice" && device != "vxpu_device" && device != "cambricon") ||
      !req->frames) {
    return g_aux.transform_to_tensor(req);
  }
  Made host;
  host.frames.reserve(req->count);
  for (uint64_t j = 0; j < req->count; ++j) {
    const pelora_frame_t *f = req->frames[j];
    pelora_frame_t *h = nullptr;
    if (f && pelora_frame_mem_type(f) == PELORA_MEM_DEVICE) {
      DORN_LOG(TRC, "atlas aux requires host frame, auto downloading.\n");
      TransferCache *cache = download_cache();
      h = cache ? cache->get_or_copy(f) : nullptr;
      if (!h) return kInternal;  // no frame over pixels that are not there
    } else {
      h = pelora_frame_ref(f);  // NULL stays NULL: the library refuses it
    }
    host.frames.push_back(h);
  }
  // A shallow copy in which only the frame array differs; the caller's request keeps its own
  // frames.
  pelora_transform_param_t copy = *req;
  copy.frames = host.frames.data();
  return g_aux.transform_to_tensor(&copy);
}

}  // namespace dorn
