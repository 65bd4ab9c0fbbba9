/*
 * Runs a whole parsed network as a single loom operator. Config parses the model bytes and builds
 * the net, check pushes the input shapes through it and reads the output shapes back, prepare
 * makes the net's tensors use the loom tensors' memory, and forward runs it there. The steps must
 * come in that order, since they rely on the net, shapes and bindings that earlier ones left
 * behind.
 */
#include "yew_net.h"

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "caffe_full.pb.h"
#include "loom_check.h"
#include "loom_net_op.h"
#include "net.h"
#include "netmodel.h"

namespace {

using hpc::yewwrapper::Net;
using hpc::yewwrapper::NetModel;
using hpc::yewwrapper::NetModelOptions;
using hpc::yewwrapper::NetTensor;

struct op_yew_net_t {
  // Must stay the first member: record casts an op_t pointer straight to this struct.
  op_t head;
  Net *net;
  NetModel *net_model;
  // Names from setting 257; output tensor j belongs to name j.
  std::vector<std::string> *outputs;
  // The parsed message: the model's layers may point into its weight blobs.
  caffe::NetParameter *message;
};

op_yew_net_t *record(op_t *op) { return reinterpret_cast<op_yew_net_t *>(op); }

// loom extents (outermost first) as the library's shape (innermost first).
void apply_shape(NetTensor *t, const shape_t &s) {
  const uint32_t *d = s.dim;
  switch (s.dim_size) {
    case 1: t->reshape1d(d[0]); break;
    case 2: t->reshape2d(d[1], d[0]); break;
    // The library shape gets an innermost extent of 1: loom {3, 8, 9} becomes reshape4d(1, 9, 8,
    // 3).
    case 3: t->reshape4d(1, d[2], d[1], d[0]); break;
    case 4: t->reshape4d(d[3], d[2], d[1], d[0]); break;
    // Any other rank leaves the network's tensor with the shape it had.
    default: break;
  }
}

// The network runs on four bytes per element, so both sides must hold FLOAT32 and the loom
// storage must cover the network tensor.
bool bind(tensor_t *t, NetTensor *n) {
  LOOM_CHECK_EQ(LOOM_DT_FLOAT32, t->dtype);
  uint64_t bytes = 0;
  LOOM_CHECK(shape_bytes(&t->shape, t->dtype, &bytes));
  LOOM_CHECK_NOTNULL(t->mem);
  LOOM_CHECK(t->mem->tp->reserve(t->mem, bytes));
  // Equality, not just enough room: {2, 3, 4, 5} needs a network count of 120 for its 480 bytes.
  LOOM_CHECK_EQ(static_cast<uint64_t>(n->getCount()) * 4, bytes);
  void *data = mem_host_data(t->mem);
  LOOM_CHECK_NOTNULL(data);
  n->setRawData(data);
  return true;
}

// Re-points a network tensor whose loom storage moved since it was bound.
void rebind(tensor_t *t, NetTensor *n) {
  // Sizes are not compared again here, so the shapes must still be those prepare bound.
  void *data = mem_host_data(t->mem);
  if (data && data != n->getData()) n->setRawData(data);
}

bool config(op_yew_net_t *op) {
  op_t *head = &op->head;
  uint64_t size = 0;
  const uint8_t *bytes = nullptr;
  LOOM_CHECK(op_setting_array_get(head, 256, LOOM_DT_UINT8, &size, &bytes));
  if (!op->message) op->message = new caffe::NetParameter();
  // CodedInputStream takes the length as an int, so sizes above INT_MAX are refused before the
  // cast; a missing or empty array fails the same way.
  bool parsed = bytes && size > 0 && size <= INT_MAX;
  if (parsed) {
    google::protobuf::io::CodedInputStream stream(bytes, static_cast<int>(size));
    stream.SetTotalBytesLimit(0x7FFFFFFF);
    stream.SetRecursionLimit(64);
    parsed = op->message->ParseFromCodedStream(&stream);
  }
  if (!parsed) {
    std::fprintf(stderr, "parse yew_model failed!\n");
    return false;
  }

  uint64_t out_size = 0;
  char **names = nullptr;
  LOOM_CHECK(op_setting_array_get(head, 257, LOOM_DT_STR, &out_size, &names));
  LOOM_CHECK_GT(out_size, 0);
  // Copies the characters into strings of the record, so later steps don't need the setting's
  // array.
  op->outputs->assign(names, names + out_size);

  // The options count only when the model is first created; a later config reuses it and loads
  // into it again.
  if (!op->net_model) {
    NetModelOptions options;
    options.elemType = 101;
    options.deviceType = 1;
    options.contextParam = 1;
    options.dataOrder = 0;
    op->net_model = NetModel::create(options);
  }
  op->net_model->setAlgorithmPolicy(1);
  // One message serves as both arguments, so both come from setting 256.
  if (!op->net_model->load(*op->message, *op->message)) {
    std::printf("parse yew failed\n");
    return false;
  }
  if (!op->net) op->net = new Net();
  for (const std::string &name : *op->outputs) op->net->markOutput(name);
  LOOM_CHECK(op->net->init(op->net_model));
  LOOM_CHECK(op->net->reshape());
  // The op may feed fewer inputs than the network has, never more; the rest are neither reshaped
  // nor bound here.
  LOOM_CHECK_LE(head->input_size, op->net->getInputs().size());
  // An unknown output name fails at config already, before check or prepare looks it up.
  for (const std::string &name : *op->outputs)
    LOOM_CHECK_TEXT(op->net->getTensor(name) != nullptr, "(net->getTensor(name) != nullptr)");
  return true;
}

bool check(op_yew_net_t *op) {
  op_t *head = &op->head;
  LOOM_CHECK(op->net);
  const std::vector<NetTensor *> &inputs = op->net->getInputs();
  LOOM_CHECK_LE(head->input_size, inputs.size());
  for (uint64_t i = 0; i < head->input_size; ++i) {
    const tensor_t *t = head->input_tensors[i];
    LOOM_CHECK_EQ(LOOM_DT_FLOAT32, t->dtype);
    apply_shape(inputs[i], t->shape);
  }
  // Output shapes are read only after this, since they follow from the input shapes just set.
  LOOM_CHECK(op->net->reshape());
  if (head->output_size == 0) {
    LOOM_CHECK(op_make_outputs(head, op->outputs->size()));
    for (uint64_t j = 0; j < head->output_size; ++j)
      head->output_tensors[j].dtype = LOOM_DT_FLOAT32;
  }
  LOOM_CHECK_TEXT(head->output_size == op->outputs->size(),
                  "((op->output_size) == (net->outputs.size()))");
  for (uint64_t j = 0; j < head->output_size; ++j) {
    tensor_t *out = &head->output_tensors[j];
    LOOM_CHECK_EQ(LOOM_DT_FLOAT32, out->dtype);
    const std::string &name = (*op->outputs)[j];
    const NetTensor *n = op->net->getTensor(name);
    LOOM_CHECK_NOTNULL(n);
    const int k = static_cast<int>(n->ndims);
    LOOM_CHECK(k >= 0 && k <= LOOM_MAX_DIMS);
    for (int i = 0; i < k; ++i) {
      LOOM_CHECK_LE(static_cast<uint64_t>(n->dims[k - 1 - i]), UINT32_MAX);
      // Reverses the order back to outermost first: with k = 4, dims {5, 4, 3, 2} give the loom
      // shape {2, 3, 4, 5}.
      out->shape.dim[i] = static_cast<uint32_t>(n->dims[k - 1 - i]);
    }
    out->shape.dim_size = k;
    out->shape.batch_axis = 0;
    out->shape.channel_axis = 1;
    LOOM_CHECK(tensor_set_name(out, name.c_str()));
  }
  return true;
}

// Needs the output shapes check wrote, because bind sizes the output storage from them.
bool prepare(op_yew_net_t *op) {
  op_t *head = &op->head;
  LOOM_CHECK(op->net);
  LOOM_CHECK(op->net->reshape());
  const std::vector<NetTensor *> &inputs = op->net->getInputs();
  LOOM_CHECK_LE(head->input_size, inputs.size());
  for (uint64_t i = 0; i < head->input_size; ++i)
    LOOM_CHECK(bind(head->input_tensors[i], inputs[i]));
  LOOM_CHECK_EQ(head->output_size, op->outputs->size());
  for (uint64_t j = 0; j < head->output_size; ++j) {
    NetTensor *n = op->net->getTensor((*op->outputs)[j]);
    LOOM_CHECK_NOTNULL(n);
    LOOM_CHECK(bind(&head->output_tensors[j], n));
  }
  // Set last, so a prepare that fails on the way doesn't install it.
  head->forward = yew_net_forward;
  return true;
}

bool forward(op_yew_net_t *op) {
  op_t *head = &op->head;
  LOOM_CHECK(op->net);
  const std::vector<NetTensor *> &inputs = op->net->getInputs();
  for (uint64_t i = 0; i < head->input_size && i < inputs.size(); ++i)
    rebind(head->input_tensors[i], inputs[i]);
  for (uint64_t j = 0; j < head->output_size; ++j)
    if (NetTensor *n = op->net->getTensor((*op->outputs)[j])) rebind(&head->output_tensors[j], n);
  op->net->forward();
  return true;
}

// The library throws check_error, insufficient_memory and allocation failures: none may cross
// the loom records.
template <class F>
bool guarded(const char *what, F body) {
  return net_op_guarded("yew_net", what, "the layer library threw", body);
}

}  // namespace

const op_tp_t yew_net_tp = {0x0000000A80000000ull,
                            "yew_net",
                            1,
                            LOOM_UNBOUNDED,
                            1,
                            LOOM_UNBOUNDED,
                            yew_net_check,
                            {{256, LOOM_DT_UINT8, SETTING_REPEATED, 0},
                             {257, LOOM_DT_STR, SETTING_REPEATED, 0},
                             {-1, LOOM_DT_UNKNOWN, SETTING_OPTIONAL, 0}}};

op_t *yew_net_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return net_op_create<op_yew_net_t>();
}

// A null op gives false before guarded is entered; the three steps below do the same.
bool yew_net_config(op_t *op) {
  return op && guarded("config", [&] { return config(record(op)); });
}

bool yew_net_check(op_t *op) {
  return op && guarded("check", [&] { return check(record(op)); });
}

bool yew_net_prepare(op_t *op) {
  return op && guarded("prepare", [&] { return prepare(record(op)); });
}

bool yew_net_forward(op_t *op) {
  return op && guarded("forward", [&] { return forward(record(op)); });
}

// Clearing each pointer keeps a second call from deleting anything twice. The message goes last,
// because the model's layers may point into its blobs. The outputs vector is left alone here.
void yew_net_destroy(op_t *op) {
  if (!op) return;
  op_yew_net_t *r = record(op);
  delete r->net;  // before the model it was built from
  r->net = nullptr;
  delete r->net_model;
  r->net_model = nullptr;
  delete r->message;
  r->message = nullptr;
}

void yew_net_free(op_t *op) { net_op_free<op_yew_net_t>(op); }
