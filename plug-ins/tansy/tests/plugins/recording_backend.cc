// The recording backend (see recording_backend.h); REC_NAME gives its plug-in name.
#include "recording_backend.h"

#include <cstring>

#include "pelora/pelora_nn.h"
#include "test_plugin_naming.h"

// Provides a network backend that computes nothing: its slots keep tensors by name, log calls as
// text and return statuses a test has planted. A forward first copies the network's tensors into
// its history, then runs the hook registered under that network's name, which can write outputs
// through rec_backend_set_output. All of this lives in one global state that the slots change
// without locking, so calls must not overlap between threads.
TPN_IDENTITY(REC_NAME)

namespace {

// Net has no destructor that frees tensors, so a network must go through rb_destroy before Reset
// drops it.
rec::State g_state;
int g_instance;

std::string DimsText(const pelora_tensor_shape_t &s) {
  std::string out;
  for (uint64_t i = 0; i < s.ndims && i < PELORA_TENSOR_MAX_DIMS; ++i)
    out += (i ? "x" : "") + std::to_string(s.dims[i]);
  return out;
}

rec::Net *N(void *net) { return static_cast<rec::Net *>(net); }

// Looks up a planted status, for example under "prepare layout". Using find keeps a lookup from
// adding entries to the table.
int Status(const char *slot, rec::Net *net) {
  auto it = g_state.fail.find(std::string(slot) + " " + net->name);
  return it == g_state.fail.end() ? 0 : it->second;
}

// An unknown name gets a 1x1 float tensor on first request, which the network then owns.
pelora_tensor_t *Find(rec::Net *net, const std::string &name) {
  auto it = net->tensors.find(name);
  if (it != net->tensors.end()) return it->second;
  pelora_tensor_shape_t s;
  const uint64_t dims[2] = {1, 1};
  pelora_tensor_generate_contiguous_shape(&s, PELORA_DATA_FLOAT32, 2, dims);
  pelora_tensor_t *t = pelora_tensor_alloc(name.c_str(), &s, g_state.mem_type);
  net->tensors[name] = t;
  return t;
}

// Host copy of any tensor.
rec::Values Read(const pelora_tensor_t *t) {
  // The dims come from the source tensor, so they are kept even when the host copy fails; the data
  // stays empty then, as it does for element types other than float32.
  rec::Values v;
  for (uint64_t i = 0; i < t->meta.ndims; ++i) v.dims.push_back(t->meta.dims[i]);
  pelora_tensor_t *host = pelora_tensor_duplicate(t, PELORA_MEM_HOST);
  if (!host) return v;
  const uint64_t n = pelora_tensor_count(&host->meta);
  if (host->meta.elem_type == PELORA_DATA_FLOAT32) {
    const float *p = static_cast<const float *>(host->data);
    v.data.assign(p, p + n);
  }
  pelora_tensor_free(&host);
  return v;
}

void *rb_install(pelora_env_t *) { return &g_instance; }
void rb_uninstall(void *) {}

void *rb_create(void *, pelora_model_t *, const char *network, const char *config) {
  // Logged before the failure check, so a refused create still shows in the calls.
  g_state.calls.push_back(std::string("create ") + network + " [" + (config ? config : "") + "]");
  // Only the presence of the key counts here: an entry with status 0 also refuses the create,
  // unlike in Status.
  if (g_state.fail.count(std::string("create ") + network)) return nullptr;
  auto *net = new rec::Net();
  net->name = network;
  net->config = config ? config : "";
  g_state.nets.emplace_back(net);
  return net;
}

int rb_extend_output(void *net, const char *name) {
  g_state.calls.push_back("extend_output " + N(net)->name + " " + name);
  return Status("extend_output", N(net));
}

int rb_prepare(void *net) {
  g_state.calls.push_back("prepare " + N(net)->name);
  return Status("prepare", N(net));
}

int rb_tensor_info(void *net, const char *name, pelora_tensor_shape_t *shape) {
  g_state.calls.push_back("tensor_info " + N(net)->name + " " + name);
  int status = Status("tensor_info", N(net));
  if (status) return status;
  *shape = Find(N(net), name)->meta;
  return 0;
}

int rb_reshape(void *net, const char *name, const pelora_tensor_shape_t *shape) {
  g_state.calls.push_back("reshape " + N(net)->name + " " + name + " " + DimsText(*shape));
  int status = Status("reshape", N(net));
  if (status) return status;
  // The slot is a reference into the map, so the new tensor replaces the old one in place and the
  // old contents are lost.
  pelora_tensor_t *&slot = N(net)->tensors[name];
  pelora_tensor_free(&slot);
  slot = pelora_tensor_alloc(name, shape, g_state.mem_type);
  return slot ? 0 : -1;
}

int rb_get_tensor(void *net, const char *name, pelora_tensor_t **tensor) {
  int status = Status("get_tensor", N(net));
  if (status) return status;
  *tensor = pelora_tensor_ref(Find(N(net), name));
  return *tensor ? 0 : -1;
}

int rb_forward(void *net) {
  rec::Net *n = N(net);
  g_state.calls.push_back("forward " + n->name);
  int status = Status("forward", n);
  if (status) return status;
  std::map<std::string, rec::Values> seen;
  for (const auto &t : n->tensors)
    if (t.second) seen[t.first] = Read(t.second);
  // Stored before the hook runs, so outputs the hook writes first appear in the next forward's
  // copy.
  n->forwards.push_back(std::move(seen));
  auto hook = g_state.on_forward.find(n->name);
  if (hook != g_state.on_forward.end()) hook->second(*n);
  return 0;
}

void rb_destroy(void *net) {
  g_state.calls.push_back("destroy " + N(net)->name);
  for (auto &t : N(net)->tensors) pelora_tensor_free(&t.second);
  // Only the tensors go; the Net stays in the state, so its forwards can be read after
  // destruction.
  N(net)->tensors.clear();
}

// The initializers are positional: they must follow the order of the fields in pelora_nn_ops_t,
// with nullptr for slots this backend does not implement.
const pelora_nn_ops_t g_ops = {rb_create,  rb_extend_output, rb_prepare,     nullptr,
                               rb_tensor_info, rb_reshape,   rb_get_tensor,  nullptr,
                               nullptr,    rb_forward,       nullptr,        nullptr,
                               rb_destroy};

pelora_plugin_t g_record = {TPN_STR(REC_NAME), PELORA_PLUGIN_BACKEND, tpn::version, tpn::revision,
                            rb_install,        rb_uninstall,          &g_ops};

}  // namespace

extern "C" PELORA_API rec::State *rec_backend_state(void) { return &g_state; }

// Writes an output of the network with the given dims and values (host memory of the state's
// type).
extern "C" PELORA_API void rec_backend_set_output(rec::Net *net, const char *name,
                                                  const uint64_t *dims, uint64_t ndims,
                                                  const float *values) {
  pelora_tensor_shape_t s;
  pelora_tensor_generate_contiguous_shape(&s, PELORA_DATA_FLOAT32, ndims, dims);
  pelora_tensor_t *host = pelora_tensor_alloc(name, &s, PELORA_MEM_HOST);
  if (!host) return;
  std::memcpy(host->data, values, pelora_tensor_count(&s) * sizeof(float));
  pelora_tensor_t *&slot = net->tensors[name];
  pelora_tensor_free(&slot);
  // With host memory the map takes over the buffer itself; otherwise it gets a duplicate and the
  // host buffer is freed below.
  slot = g_state.mem_type == PELORA_MEM_HOST ? host : pelora_tensor_duplicate(host, g_state.mem_type);
  if (slot != host) pelora_tensor_free(&host);
}

TPN_REGISTER(REC_NAME, g_record)
