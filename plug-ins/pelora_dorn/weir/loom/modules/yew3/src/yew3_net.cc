/*
 * Runs a network of the yew neuron runtime as one loom op. config builds the runtime from the
 * model bytes and looks up the wanted output names, check passes the input shapes in and takes the
 * output shapes back, prepare sizes the loom storage, and forward copies inputs in, runs, and
 * copies outputs out. The steps share the runtime and the name list in the op's record, so they
 * must run in that order, with check and prepare repeated after a reshape.
 */
#include "yew3_net.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loom_check.h"
#include "loom_net_op.h"
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/runtime_builder.h"

namespace {

namespace rt = yew::neuron::runtime;

// head has to stay the first member: record() casts the op_t pointer straight to this type. The
// runtime is owned by the record.
struct op_yew3_net_t {
  op_t head;
  rt::Runtime *runtime;
  std::vector<std::string> *outputs;
};

op_yew3_net_t *record(op_t *op) { return reinterpret_cast<op_yew3_net_t *>(op); }

// A check failure whose text is formatted (the model's names go into it); always false.
__attribute__((format(printf, 2, 3))) bool reject(int line, const char *format, ...) {
  // Longer text is cut to 511 characters and still terminated, so a long name from the model
  // cannot overrun the buffer.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return loom_check_failed(LOOM_CHECK_SOURCE, line, text);
}

// The loom extents padded with 1 up to four axes, no further extents, no paddings but the one
// that rounds the channels up to the block of the tensor's own data format.
void write_input_shape(rt::TensorShape &s, const shape_t &loom) {
  // Extents {2, 5, 7} become 2, 5, 7, 1. Extents past the fourth would be dropped, but check
  // refuses such inputs before calling this.
  int64_t d[4] = {1, 1, 1, 1};
  for (int32_t i = 0; i < loom.dim_size && i < 4; ++i) d[i] = loom.dim[i];
  std::memset(s.dims, 0, sizeof s.dims);
  std::memset(s.padBegin, 0, sizeof s.padBegin);
  std::memset(s.padEnd, 0, sizeof s.padEnd);
  rt::setShape4d(s, d[0], d[1], d[2], d[3]);
}

// Bytes the runtime's plain float copies move for a tensor: four dims, four bytes each.
bool nchw_bytes(const rt::TensorShape &s, uint64_t *bytes) {
  // Dims {1, 3, 16, 16} give 4 * 768 = 3072 bytes. A negative dim would turn into a huge unsigned
  // factor and an overflowing product could wrap to a small size, so both return false and leave
  // *bytes unwritten.
  uint64_t n = 4;
  for (int i = 0; i < 4; ++i) {
    if (s.dims[i] < 0) return false;
    if (__builtin_mul_overflow(n, static_cast<uint64_t>(s.dims[i]), &n)) return false;
  }
  *bytes = n;
  return true;
}

// The loom storage of t, which the runtime copies of rt_tensor must fit: the copies take their
// size from the runtime's dims alone.
void *covered_storage(tensor_t *t, const rt::Tensor *rt_tensor) {
  // The test is a chain: the runtime's bytes must fit the loom shape's, and those the storage
  // really held. Only sizes are compared, not axes, and null tells the caller that a step failed.
  uint64_t need = 0, have = 0;
  LOOM_CHECK_NOTNULL_RET(nullptr, t->mem);
  LOOM_CHECK_RET(nullptr, nchw_bytes(rt_tensor->shape, &need));
  LOOM_CHECK_RET(nullptr, shape_bytes(&t->shape, t->dtype, &have));
  LOOM_CHECK_RET(nullptr, need <= have);
  LOOM_CHECK_RET(nullptr, t->mem->tp->size(t->mem) >= have);
  return mem_host_data(t->mem);
}

bool config(op_yew3_net_t *op) {
  op_t *head = &op->head;
  uint64_t model_size = 0;
  const uint8_t *model = nullptr;
  LOOM_CHECK(op_setting_array_get(head, 256, LOOM_DT_UINT8, &model_size, &model));
  LOOM_CHECK_GT(model_size, 0);
  LOOM_CHECK_NOTNULL(model);
  // The reader wants the model at a 64-byte boundary; the runtime keeps nothing of the copy.
  std::unique_ptr<void, void (*)(void *)> copy(yew::common::alignedAlloc(model_size + 64, 64),
                                               yew::common::alignedFree);
  LOOM_CHECK_NOTNULL(copy.get());
  std::memcpy(copy.get(), model, model_size);

  uint64_t out_size = 0;
  char **names = nullptr;
  LOOM_CHECK(op_setting_array_get(head, 257, LOOM_DT_STR, &out_size, &names));
  LOOM_CHECK_GT(out_size, 0);
  // The names are copied into the op's own strings, replacing the list of an earlier
  // configuration.
  op->outputs->assign(names, names + out_size);

  // The pointer is cleared before the rebuild, so a failure further down leaves null, which check,
  // prepare and forward refuse, and not a deleted runtime.
  delete op->runtime;
  op->runtime = nullptr;
  // Declared after copy, so on an early return the builder is destroyed before the buffer it was
  // made from.
  std::unique_ptr<rt::RuntimeBuilder> builder(
      rt::createRuntimeBuilderFromBuffer(nullptr, copy.get(), model_size));
  LOOM_CHECK_TEXT(builder != nullptr, "(false)");
  rt::RuntimeOptions options{};  // any graph, the best x64 one
  op->runtime = builder->createRuntime(&options);
  builder.reset();
  LOOM_CHECK_TEXT(op->runtime != nullptr, "(false)");

  // This only bounds how many names may be asked for: two outputs and one marked allow three
  // names, not four. Whether each name exists is tested in the loop below.
  const uint64_t count =
      uint64_t{op->runtime->getOutputCount()} + op->runtime->getMarkedOutputCount();
  LOOM_CHECK_GE(count, out_size);
  for (const std::string &name : *op->outputs)
    if (!op->runtime->findTensor(name.c_str()))
      return reject(__LINE__, "can not acquire output: %s", name.c_str());
  return true;
}

bool check(op_yew3_net_t *op) {
  op_t *head = &op->head;
  rt::Runtime *runtime = op->runtime;
  LOOM_CHECK_NOTNULL(runtime);
  const uint64_t count = runtime->getInputCount();
  // The counts must be equal, so an input the caller leaves out is refused as well as one too
  // many.
  LOOM_CHECK_TEXT(count == head->input_size, "((count) == (op->input_size))");
  for (uint64_t i = 0; i < head->input_size; ++i) {
    const tensor_t *t = head->input_tensors[i];
    const int32_t axes = t->shape.dim_size;
    if (axes < 1 || axes > 4)
      return reject(__LINE__, "can not support %d-dim input named %s for yew3", axes,
                    t->name ? t->name : "");
    // The runtime copies plain floats in.
    LOOM_CHECK_EQ(LOOM_DT_FLOAT32, t->dtype);
    rt::Tensor *in = runtime->getInput(static_cast<int32_t>(i));
    LOOM_CHECK_NOTNULL(in);
    // This writes into the runtime's own input tensor; the prepare() after the loop works from the
    // new shapes.
    write_input_shape(in->shape, t->shape);
  }
  // The output shapes below come from this preparation.
  LOOM_CHECK_TEXT(runtime->prepare() == 0, "((0) == (net->runtime->prepare()))");
  // Outputs are made on the first check only. After a reshape the same tensors stay and just their
  // shapes and names are written again.
  if (head->output_size == 0) {
    LOOM_CHECK(op_make_outputs(head, op->outputs->size()));
    for (uint64_t j = 0; j < head->output_size; ++j)
      head->output_tensors[j].dtype = LOOM_DT_FLOAT32;
  }
  LOOM_CHECK_EQ(head->output_size, op->outputs->size());
  for (uint64_t j = 0; j < head->output_size; ++j) {
    tensor_t *out = &head->output_tensors[j];
    const std::string &name = (*op->outputs)[j];
    const rt::Tensor *r = runtime->findTensor(name.c_str());
    LOOM_CHECK_NOTNULL(r);
    const int32_t k = r->shape.dimCount;
    // The axis count comes from the runtime, so it is tested before it is used to index the dims.
    LOOM_CHECK(k >= 0 && k <= rt::kMaxDims);
    for (int32_t i = 0; i < k; ++i) out->shape.dim[i] = static_cast<uint32_t>(r->shape.dims[i]);
    out->shape.dim_size = k;
    out->shape.batch_axis = 0;
    out->shape.channel_axis = 1;
    LOOM_CHECK(tensor_set_name(out, name.c_str()));
  }
  return true;
}

bool reserve(tensor_t *t) {
  // With no element type there is no byte size to work out, so the tensor is passed over and not
  // treated as a failure.
  if (t->dtype == LOOM_DT_UNKNOWN) return true;
  uint64_t bytes = 0;
  LOOM_CHECK(shape_bytes(&t->shape, t->dtype, &bytes));
  LOOM_CHECK_NOTNULL(t->mem);
  LOOM_CHECK(t->mem->tp->reserve(t->mem, bytes));
  return true;
}

bool prepare(op_yew3_net_t *op) {
  op_t *head = &op->head;
  LOOM_CHECK_NOTNULL(op->runtime);
  LOOM_CHECK_TEXT(op->runtime->prepare() == 0, "((0) == (net->runtime->prepare()))");
  for (uint64_t i = 0; i < head->input_size; ++i) LOOM_CHECK(reserve(head->input_tensors[i]));
  for (uint64_t j = 0; j < head->output_size; ++j) LOOM_CHECK(reserve(&head->output_tensors[j]));
  // Set last, so a prepare that fails earlier does not install the forward function.
  head->forward = yew3_net_forward;
  return true;
}

bool forward(op_yew3_net_t *op) {
  op_t *head = &op->head;
  rt::Runtime *runtime = op->runtime;
  LOOM_CHECK_NOTNULL(runtime);
  // The export loop indexes the name list by output number, so the two lengths must agree.
  LOOM_CHECK_EQ(head->output_size, op->outputs->size());
  for (uint64_t i = 0; i < head->input_size; ++i) {
    rt::Tensor *in = runtime->getInput(static_cast<int32_t>(i));
    LOOM_CHECK_NOTNULL(in);
    // The sizes are tested on every run, because a tensor may have been reshaped since prepare and
    // the copy would not notice.
    void *data = covered_storage(head->input_tensors[i], in);
    LOOM_CHECK_NOTNULL(data);
    in->importNchw(data);
  }
  LOOM_CHECK_TEXT(runtime->run() == 0, "((0) == (net->runtime->forward()))");
  // Outputs are found by name each time, so no tensor pointer has to stay valid from one
  // preparation to the next.
  for (uint64_t j = 0; j < head->output_size; ++j) {
    rt::Tensor *out = runtime->findTensor((*op->outputs)[j].c_str());
    LOOM_CHECK_NOTNULL(out);
    void *data = covered_storage(&head->output_tensors[j], out);
    LOOM_CHECK_NOTNULL(data);
    out->exportNchw(data);
  }
  return true;
}

// Allocation failures of the name list must not cross the loom records.
template <class F>
bool guarded(const char *what, F body) {
  return net_op_guarded("yew3_net", what, "out of memory", body);
}

}  // namespace

// Both counts are open at the top here; check ties the inputs to the runtime's input count and the
// outputs to the number of names.
const op_tp_t yew3_net_tp = {0x0000001780000000ull,
                             "yew3_net",
                             1,
                             LOOM_UNBOUNDED,
                             1,
                             LOOM_UNBOUNDED,
                             yew3_net_check,
                             {{256, LOOM_DT_UINT8, SETTING_REPEATED, 0},
                              {257, LOOM_DT_STR, SETTING_REPEATED, 0},
                              {-1, LOOM_DT_UNKNOWN, SETTING_OPTIONAL, 0}}};

// The arguments go unused: what the op needs is in its settings, which config reads later.
op_t *yew3_net_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return net_op_create<op_yew3_net_t>();
}

bool yew3_net_config(op_t *op) {
  // A null op gives false before the guard is entered; the other steps below do the same.
  return op && guarded("config", [&] { return config(record(op)); });
}

bool yew3_net_check(op_t *op) {
  return op && guarded("check", [&] { return check(record(op)); });
}

bool yew3_net_prepare(op_t *op) {
  return op && guarded("prepare", [&] { return prepare(record(op)); });
}

bool yew3_net_forward(op_t *op) {
  return op && guarded("forward", [&] { return forward(record(op)); });
}

// Clearing the pointer makes a second call harmless, since deleting null does nothing. The name
// list is left alone here.
void yew3_net_destroy(op_t *op) {
  if (!op) return;
  delete record(op)->runtime;
  record(op)->runtime = nullptr;
}

// The caller only borrows the runtime: it ends with the next config or destroy, and the result is
// null when no runtime has been built.
yew::neuron::runtime::Runtime *yew3_net_runtime(op_t *op) {
  return op ? record(op)->runtime : nullptr;
}

void yew3_net_free(op_t *op) { net_op_free<op_yew3_net_t>(op); }
