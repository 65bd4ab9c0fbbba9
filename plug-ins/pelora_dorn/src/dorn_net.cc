// The network instance: prepare, reshape, tensor views, properties, forward and destroy.
#include "dorn_net.h"

#include <cstring>

#include "pelora/pelora_device.h"
#include "pelora/pelora_log.h"

namespace dorn {
namespace {

// Runs one loom graph whose tensors are reached by name. A reshape stores new extents and clears
// the prepared flag; prepare then infers shapes, readies the graph and fills the name maps, and
// forward refuses to run until that has happened. Tensor views are built on request from a
// tensor's current shape and memory. Failures are reported as kInternal.
constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

// loom element type -> pelora_data_type_e; -1 when there is no counterpart.
int elem_type_of(int32_t dtype) {
  switch (dtype) {
    case LOOM_DT_INT8: return PELORA_DATA_INT8;
    case LOOM_DT_INT16: return PELORA_DATA_INT16;
    case LOOM_DT_INT32: return PELORA_DATA_INT32;
    case LOOM_DT_INT64: return PELORA_DATA_INT64;
    case LOOM_DT_UINT8: return PELORA_DATA_UINT8;
    case LOOM_DT_UINT16: return PELORA_DATA_UINT16;
    case LOOM_DT_UINT32: return PELORA_DATA_UINT32;
    case LOOM_DT_UINT64: return PELORA_DATA_UINT64;
    case LOOM_DT_FLOAT16: return PELORA_DATA_FLOAT16;
    case LOOM_DT_FLOAT32: return PELORA_DATA_FLOAT32;
    case LOOM_DT_FLOAT64: return PELORA_DATA_FLOAT64;
    default: return -1;
  }
}

// At least four axes, the unused ones of extent 1, contiguous strides.
int hand_out_shape(const tensor_t *t, pelora_tensor_shape_t *out) {
  const int type = elem_type_of(t->dtype);
  const int32_t n = t->shape.dim_size;
  // Checked before the cast below, where a negative rank would turn into a huge count and overrun
  // dims.
  if (type < 0 || n < 0 || n > PELORA_TENSOR_MAX_DIMS) return kInternal;
  // A tensor of 1 x 1000 is handed out as 1 x 1000 x 1 x 1; one with five axes keeps its five.
  const uint64_t ndims = n < 4 ? 4 : static_cast<uint64_t>(n);
  uint64_t dims[PELORA_TENSOR_MAX_DIMS];
  for (uint64_t i = 0; i < ndims; ++i)
    dims[i] = i < static_cast<uint64_t>(n) ? t->shape.dim[i] : 1;
  pelora_tensor_generate_contiguous_shape(out, type, ndims, dims);
  return 0;
}

// Gives -1 when the shape names no batch axis or one outside its rank, so callers must test the
// sign before an unsigned cast.
int64_t batch_extent(const tensor_t *t) {
  const int32_t axis = t->shape.batch_axis;
  if (axis < 0 || axis >= t->shape.dim_size) return -1;
  return t->shape.dim[axis];
}

}  // namespace

// A null, empty or unknown name gives nullptr. Inputs are known once the graph is read, outputs
// only after the first prepare.
tensor_t *PeloraDorn::find(const char *name) const {
  if (!name || !*name) return nullptr;
  auto it = tensors.find(name);
  return it == tensors.end() ? nullptr : it->second;
}

// Only ever raises the maximum: after a prepare with batch 8, one with batch 4 leaves it at 8.
void PeloraDorn::raise_max_batch() {
  tensor_t **inputs = nullptr;
  uint64_t count = 0;
  if (!parade_get_inputs(graph, &count, &inputs) || count == 0) return;
  const int64_t b = batch_extent(inputs[0]);
  if (b > 0 && static_cast<uint64_t>(b) > max_batch) max_batch = static_cast<uint64_t>(b);
}

// Lets reshape and tensor_info find the inputs before the first prepare. With a duplicate name the
// first tensor stays, since emplace does not overwrite.
void PeloraDorn::adopt_inputs() {
  tensor_t **inputs = nullptr;
  uint64_t count = 0;
  if (!parade_get_inputs(graph, &count, &inputs)) return;
  for (uint64_t i = 0; i < count; ++i)
    if (inputs[i]->name) tensors.emplace(inputs[i]->name, inputs[i]);
  // A graph without inputs, or whose first input has no batch axis, keeps 1.
  if (count > 0 && batch_extent(inputs[0]) >= 0) max_batch = batch_extent(inputs[0]);
}

int PeloraDorn::prepare() {
  if (prepared) return 0;
  // Stays set on the fallback path too: that call returns kInternal, but forward then accepts the
  // network with the reverted shapes, and further prepares return 0 until a reshape clears the
  // flag.
  prepared = true;
  tensor_t **inputs = nullptr;
  uint64_t count = 0;
  parade_get_inputs(graph, &count, &inputs);
  int status = 0;
  if (parade_infer_shapes(graph)) {
    // Keyed by tensor, not name, so inputs without a name can be reverted as well.
    for (uint64_t i = 0; i < count; ++i) last_valid_shapes[inputs[i]] = inputs[i]->shape;
  } else {
    PELORA_LOG_TAGGED(PELORA_LOG_TRC, "dorn",
                      "PeloraDorn reshape failed, reverting to last valid shapes\n");
    // Inputs never inferred successfully keep what they have.
    for (uint64_t i = 0; i < count; ++i) {
      auto it = last_valid_shapes.find(inputs[i]);
      if (it != last_valid_shapes.end()) inputs[i]->shape = it->second;
    }
    // The restored input shapes need a new inference so that the shapes derived from them match
    // again.
    parade_infer_shapes(graph);
    status = kInternal;
  }
  parade_prepare(graph);
  // Comes after the fallback, so a batch extent that was reverted does not raise the maximum.
  raise_max_batch();
  for (uint64_t i = 0; i < count; ++i) {
    if (!inputs[i]->name) continue;
    tensors.emplace(inputs[i]->name, inputs[i]);
    // Indexing creates an empty entry or leaves the existing one alone, so a repeated prepare
    // keeps the frames held for this input. The destructor walks the keys of images to release
    // them.
    images[inputs[i]->name];
    frames[inputs[i]->name];
    transform_arrays[inputs[i]->name];
  }
  tensor_t **outputs = nullptr;
  uint64_t output_count = 0;
  parade_get_outputs(graph, &output_count, &outputs);
  for (uint64_t i = 0; i < output_count; ++i) {
    if (!outputs[i]->name) continue;
    tensors.emplace(outputs[i]->name, outputs[i]);
    output_names.insert(outputs[i]->name);
  }
  return status;
}

int PeloraDorn::reshape(const char *name, const pelora_tensor_shape_t *shape) {
  tensor_t *t = find(name);
  if (!shape || !t) return kInternal;
  const uint64_t n = static_cast<uint64_t>(t->shape.dim_size);
  const uint64_t r = shape->ndims;
  // Extra axes are accepted only as trailing ones, so a shape padded by tensor_info can be passed
  // back: 1 x 1000 x 1 x 1 fits a tensor of 1 x 1000.
  if (r < n || r > PELORA_TENSOR_MAX_DIMS) return kInternal;
  for (uint64_t i = n; i < r; ++i)
    if (shape->dims[i] != 1) return kInternal;
  bool same = true;
  for (uint64_t i = 0; i < n; ++i) same = same && shape->dims[i] == t->shape.dim[i];
  // An unchanged shape keeps the network prepared and spares the caller another prepare.
  if (same) return 0;
  int32_t dims[LOOM_MAX_DIMS];
  // Without flag_b only axis 0 follows the request: asking 1 x 3 x 224 x 224 for 4 x 3 x 256 x 256
  // gives 4 x 3 x 224 x 224 and still returns 0.
  for (uint64_t i = 0; i < n; ++i)
    dims[i] = static_cast<int32_t>(flag_b || i == 0 ? shape->dims[i] : t->shape.dim[i]);
  tensor_reshape(t, static_cast<uint32_t>(n), dims);
  prepared = false;
  batch = static_cast<int32_t>(shape->dims[0]);
  return 0;
}

int PeloraDorn::tensor_info(const char *name, pelora_tensor_shape_t *shape) {
  tensor_t *t = find(name);
  if (!t || !shape) return kInternal;
  return hand_out_shape(t, shape);
}

int PeloraDorn::get_tensor(const char *name, pelora_tensor_t **out) {
  tensor_t *t = find(name);
  if (!t || !out) return kInternal;
  pelora_tensor_shape_t shape;
  if (hand_out_shape(t, &shape) != 0) return kInternal;
  mem_t *mem = t->mem;
  if (!mem || !mem->tp) return kInternal;
  const char *device = pelora_device_get_name();
  // Memory counts as host memory if its type is cpu_mem, or if the device is ssdevice and the
  // tensor is an output. The choice decides both which address is asked for and how the view is
  // labelled.
  const bool host = strcmp(mem->tp->name, "cpu_mem") == 0 ||
                    (device && strcmp(device, "ssdevice") == 0 && output_names.count(name));
  void *address = host ? (mem->tp->host_data ? mem->tp->host_data(mem) : nullptr)
                       : (mem->tp->data ? mem->tp->data(mem) : nullptr);
  // A view wider than the storage would let the caller write past it (a reshape that grew the
  // tensor is only backed at the next prepare).
  uint64_t bytes = 0;
  // The memory type's own size callback takes precedence over the recorded size.
  const uint64_t size = mem->tp->size ? mem->tp->size(mem) : mem->size;
  if (!address || !shape_bytes(&t->shape, t->dtype, &bytes) || bytes > size) return kInternal;
  *out = pelora_tensor_make(name, &shape, address, host ? PELORA_MEM_HOST : PELORA_MEM_DEVICE,
                            nullptr, nullptr);
  return *out ? 0 : kInternal;
}

int PeloraDorn::get_properties(pelora_nn_properties_t *p) {
  if (!p) return 0;
  p->flag_a = flag_a ? 1 : 0;
  p->always_one = 1;
  p->batch = batch;
  // With flag_a set, -1 is reported in place of a maximum.
  p->max_batch = flag_a ? -1 : static_cast<int32_t>(max_batch);
  p->prepared = prepared ? 1 : 0;
  return 0;
}

int PeloraDorn::forward() {
  if (!prepared) return kInternal;
  return parade_forward(graph) ? 0 : kInternal;
}

// Takes the plug-in mutex, which is not recursive, so a network must never be destroyed by a
// thread that holds it.
PeloraDorn::~PeloraDorn() {
  for (auto &entry : images) release_frames(entry.first);
  if (!workspaces.empty()) {
    std::lock_guard<std::mutex> lock(plugin_mutex());
    // After uninstall there is no pool to give the workspaces back to, and the step is skipped.
    if (weir::weir_pool_t *pool = workspace_pool())
      weir::weir_release_workspaces(*pool, workspaces.data());
  }
  parade_free(graph);
}

}  // namespace dorn
