// The backend plug-in pelora_dorn: its exports, record and operations table, install and
// uninstall, and network creation from a model package or from bytes.
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dorn_net.h"
#include "pelora/pelon.h"
#include "pelora/pelora_device.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_plugin.h"
#include "pelora_build_info.h"

// Connects the host's C plug-in interface to PeloraDorn. Registration hands out a static record;
// install then creates the workspace pool and the transfer caches, without which no network can be
// created. Creation goes from a configuration text through weir, which yields workspaces and an
// input memory type, to the graph, which is deserialized with both, so the configuration has to
// come first. Install, uninstall and creation hold one mutex, and the remaining table entries
// forward an opaque handle to the network's methods.
#define DORN_VERSION "1.5.18"
#define DORN_ERR(...) PELORA_LOG_TAGGED(PELORA_LOG_ERR, "dorn", __VA_ARGS__)

namespace dorn {
namespace {

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

constexpr uint64_t kCacheEntries = 8;

std::mutex g_plugin_mutex;
std::unique_ptr<weir::weir_pool_t> g_pool;
// Destroyed at process exit when uninstall did not run.
std::unique_ptr<TransferCache> g_upload_cache;
std::unique_ptr<TransferCache> g_download_cache;

}  // namespace

std::mutex &plugin_mutex() { return g_plugin_mutex; }
weir::weir_pool_t *workspace_pool() { return g_pool.get(); }
// Null before install and after uninstall. The cache stays owned here, so the pointer must not be
// kept across an uninstall.
TransferCache *upload_cache() { return g_upload_cache.get(); }
TransferCache *download_cache() { return g_download_cache.get(); }

namespace {

/* Package files for adapters that need more than their configuration value. */

struct file_block {
  std::vector<uint8_t> bytes;
};

// Travels to weir as an untyped pointer, so the compiler cannot check a changed member order or
// signature against its reader.
struct file_service_t {
  // *owner receives a block freed by model_file_release; *data and *size its bytes.
  int (*model_file_read)(const char *name, void *context, void **owner, const void **data,
                         uint64_t *size);
  void (*model_file_release)(void *owner);
  void *context;  // the model
};

// Copies the file into the caller's vector and replaces what was there, so the bytes do not depend
// on the model's buffer after the callback returns.
int copy_bytes(void *user, const void *data, size_t size) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  const auto *p = static_cast<const uint8_t *>(data);
  out->assign(p, p + size);
  return 0;
}

int model_file_read(const char *name, void *context, void **owner, const void **data,
                    uint64_t *size) {
  // The block is shared so that one opaque owner pointer can stand for it. Moving the shared_ptr
  // into that owner leaves the vector where it is, so the data address taken before the move stays
  // valid until the release.
  auto block = std::make_shared<file_block>();
  const int status = pelora_model_run_cb_with_file(static_cast<pelora_model_t *>(context), name,
                                                   copy_bytes, &block->bytes);
  // On failure the three outputs are left untouched and there is nothing to release.
  if (status != 0) return status;
  *data = block->bytes.data();
  *size = block->bytes.size();
  *owner = new std::shared_ptr<file_block>(std::move(block));
  return 0;
}

// Accepts only an owner produced by model_file_read. Deleting the heap-held shared_ptr drops its
// reference, and the data pointer dies with the last one.
void model_file_release(void *owner) { delete static_cast<std::shared_ptr<file_block> *>(owner); }

/* The device entries of a configuration */

void write_id(pelon_t *workspaces, const char *entry_name, const char *key, int id) {
  pelon_t *entry = pelon_get_object_item(workspaces, entry_name);
  // Only entries that the configuration already has are changed; a missing module is not added.
  if (!pelon_is_object(entry)) return;
  // An existing value is replaced rather than joined by a second item with the same key.
  if (pelon_t *old = pelon_get_object_item(entry, key))
    pelon_replace_item_via_ptr(entry, old, pelon_create_int(id));
  else
    pelon_add_item_to_object(entry, key, pelon_create_int(id));
}

// False (with the message) when the bound device's id is -1 where it is checked.
bool write_device_ids(pelon_t *workspaces) {
  const char *device = pelora_device_get_name();
  // Without a bound device the name matches no branch below and the configuration passes
  // unchanged.
  const std::string name = device ? device : "host";
  const int id = pelora_device_get_id();
  if (name == "hidevice") {
    // Here the id matters only if the configuration has an hi_nnie entry; for cuda and cambricon
    // an id of -1 is refused whatever the entries are.
    if (!pelon_get_object_item(workspaces, "hi_nnie")) return true;
    if (id == -1) {
      DORN_ERR("Invalid device id for hidevice\n");
      return false;
    }
    write_id(workspaces, "hi_nnie", "core_id", id);
  } else if (name == "cuda") {
    if (id == -1) {
      DORN_ERR("Invalid device id for cuda gpu\n");
      return false;
    }
    write_id(workspaces, "cuda", "dev_id", id);
    // Both entries address the same GPU, so the bound id goes to each that is present.
    write_id(workspaces, "tensorrt", "dev_id", id);
  } else if (name == "cambricon") {
    if (id == -1) {
      DORN_ERR("Invalid device id for cambricon mlu\n");
      return false;
    }
    write_id(workspaces, "cambricon", "mlu_id", id);
  }
  return true;
}

// weir's verdict on a configuration text, kept in the network; weir's exceptions stop here.
// *mem_type: the memory type of the graph's inputs.
bool adopt_config(PeloraDorn &net, const char *text, void *service, const char *what,
                  const mem_tp_t **mem_type) {
  weir::weir_config_t config;
  try {
    config = weir::weir_parse_workspaces(*workspace_pool(), text, service);
  } catch (const std::exception &e) {
    DORN_ERR("Create net %s failed: %s\n", what, e.what());
    return false;
  }
  // The second way to fail, without an exception: no input memory type came back. A service
  // pointer means the text came from a package, which selects the message.
  if (!config.input_mem_type) {
    if (service)
      DORN_ERR("Create net failed, please check the given model.,\n");
    else
      DORN_ERR("Create net %s failed: no module of its configuration is built in\n", what);
    return false;
  }
  // The network is touched only after both checks, so a refused configuration leaves it as it was.
  net.flag_b = config.flag_b;
  net.flag_a = config.flag_a;
  // From here the network's destructor gives these workspaces back, also when the graph is refused
  // later.
  net.workspaces = std::move(config.workspaces);
  *mem_type = config.input_mem_type;
  return true;
}

// Carried through the model's untyped callback argument. read_config fills mem_type, and
// build_from_package reads it once the callback has succeeded.
struct config_context {
  PeloraDorn *net;
  pelora_model_t *model;
  const char *network;
  file_service_t service;
  const mem_tp_t *mem_type;
};

int read_config(void *user, const void *data, size_t size) {
  auto *ctx = static_cast<config_context *>(user);
  // The bytes need not end with a NUL.
  const std::string bytes(static_cast<const char *>(data), size);
  pelon_t *doc = pelon_parse(bytes.c_str());
  pelon_t *workspaces = pelon_is_object(doc) ? pelon_get_object_item(doc, "workspaces") : nullptr;
  // Must come before printing, because weir sees the printed text and not the document.
  if (!write_device_ids(workspaces)) {
    pelon_deep_delete(&doc);
    return -1;
  }
  char *printed = doc ? pelon_print(doc, 0) : nullptr;
  pelon_deep_delete(&doc);
  // Text that does not parse is not refused here: it becomes an empty configuration, and
  // adopt_config decides about it.
  const std::string text = printed ? printed : "";
  // The printed buffer can go now that text holds its own copy.
  pelon_free_string(&printed);
  PELORA_LOG_TAGGED(PELORA_LOG_TRC, "dorn", "workspace configuration of %s: %s\n", ctx->network,
                    text.c_str());
  return adopt_config(*ctx->net, text.c_str(), &ctx->service, ctx->network, &ctx->mem_type)
             ? 0
             : -1;
}

bool read_graph(PeloraDorn &net, const std::vector<uint8_t> &bytes, const mem_tp_t *mem_type,
                const char *network) {
  // Points into the network's own workspace list, which adopt_config must have filled before.
  const graph_env_t env{net.workspaces.data(), mem_type};
  net.graph = parade_deserialize_memory(bytes.data(), bytes.size(), &env);
  if (!net.graph) {
    DORN_ERR("Create net %s failed: its graph file is refused\n", network);
    return false;
  }
  // Needs net.graph to be set, and makes the inputs reachable by name before the first prepare.
  net.adopt_inputs();
  return true;
}

// Caller holds the plug-in lock.
bool build_from_package(PeloraDorn &net, pelora_model_t *model, const char *network) {
  config_context ctx{&net, model, network, {model_file_read, model_file_release, model}, nullptr};
  // For a network "abc" the configuration is the package file "abc.json" and the graph is the file
  // "abc".
  const std::string config_name = std::string(network) + ".json";
  if (pelora_model_run_cb_with_file(model, config_name.c_str(), read_config, &ctx) != 0)
    return false;
  // Read only after the configuration was accepted, because deserializing needs ctx.mem_type and
  // the workspaces.
  std::vector<uint8_t> graph;
  if (pelora_model_run_cb_with_file(model, network, copy_bytes, &graph) != 0) {
    DORN_ERR("Create net %s failed: its graph file cannot be read\n", network);
    return false;
  }
  return read_graph(net, graph, ctx.mem_type, network);
}

// Nothing thrown inside (memory running out included) crosses the C table.
template <class F>
auto without_exceptions(F f, decltype(f()) fallback) noexcept -> decltype(f()) {
  // The function is noexcept, so an exception that got past these handlers would end the process;
  // callers get the fallback value instead.
  try {
    return f();
  } catch (const std::exception &e) {
    DORN_ERR("Create net failed: %s\n", e.what());
  } catch (...) {
    DORN_ERR("Create net failed\n");
  }
  return fallback;
}

void *dorn_create(void *, pelora_model_t *model, const char *network, const char *) {
  if (!model || !network) return nullptr;
  return without_exceptions(
      [&]() -> void * {
        // Declared outside the lock's scope on purpose: if building throws, unwinding releases the
        // mutex first and only then destroys the network, whose destructor locks it again.
        auto net = std::make_unique<PeloraDorn>();
        bool ok = false;
        {
          std::lock_guard<std::mutex> lock(plugin_mutex());
          // Without an installed pool creation fails here, before the package is read.
          ok = workspace_pool() && build_from_package(*net, model, network);
        }
        // A failed network is destroyed outside the lock: destroy takes it itself.
        return ok ? net.release() : nullptr;
      },
      nullptr);
}

// The handle must come from dorn_create or pelora_dorn_create_from_buffer; the cast checks
// nothing.
PeloraDorn *net_of(void *net) { return static_cast<PeloraDorn *>(net); }

// Accepts the request and does nothing; outputs are registered by prepare alone.
int dorn_extend_output(void *, const char *) { return 0; }
int dorn_prepare(void *net) {
  if (!net) return kInternal;
  try {
    return net_of(net)->prepare();
  } catch (...) {  // the name maps could not grow
    return kInternal;
  }
}
int dorn_preprocess(void *net, const pelora_transform_param_t *request) {
  if (!net) return kInternal;
  try {
    return net_of(net)->preprocess(request);
  } catch (...) {  // the lists of a request could not be made
    return kInternal;
  }
}
int dorn_tensor_info(void *net, const char *name, pelora_tensor_shape_t *shape) {
  return net ? net_of(net)->tensor_info(name, shape) : kInternal;
}
int dorn_reshape(void *net, const char *name, const pelora_tensor_shape_t *shape) {
  return net ? net_of(net)->reshape(name, shape) : kInternal;
}
int dorn_get_tensor(void *net, const char *name, pelora_tensor_t **tensor) {
  return net ? net_of(net)->get_tensor(name, tensor) : kInternal;
}
int dorn_reserved(void *, const char *) { return 0; }
// A null handle counts as success here, unlike in the other queries, and leaves the properties
// unwritten.
int dorn_get_properties(void *net, pelora_nn_properties_t *properties) {
  return net ? net_of(net)->get_properties(properties) : 0;
}
int dorn_forward(void *net) { return net ? net_of(net)->forward() : kInternal; }
// Runs the whole forward pass before returning, so its result is already final and the await below
// has nothing to wait for.
int dorn_forward_async(void *net, void *) { return dorn_forward(net); }
int dorn_forward_await(void *, void *) { return 0; }
// Deleting a null handle does nothing.
void dorn_destroy(void *net) { delete net_of(net); }

// Filled by position, so the order must follow pelora_nn_ops_t. The compiler would not notice a
// swap of entries with equal signatures, such as dorn_prepare and dorn_forward.
const pelora_nn_ops_t g_ops = {dorn_create,      dorn_extend_output, dorn_prepare,
                               dorn_preprocess,  dorn_tensor_info,   dorn_reshape,
                               dorn_get_tensor,  dorn_reserved,      dorn_get_properties,
                               dorn_forward,     dorn_forward_async, dorn_forward_await,
                               dorn_destroy};

void *dorn_install(pelora_env_t *) {
  std::lock_guard<std::mutex> lock(plugin_mutex());
  g_pool = std::make_unique<weir::weir_pool_t>();
  g_upload_cache = std::make_unique<TransferCache>(kCacheEntries, PELORA_MEM_DEVICE);
  g_download_cache = std::make_unique<TransferCache>(kCacheEntries, PELORA_MEM_HOST);
  // Just a non-null token to signal success; dorn_uninstall ignores it.
  return reinterpret_cast<void *>(1);
}

void dorn_uninstall(void *) {
  std::lock_guard<std::mutex> lock(plugin_mutex());
  g_upload_cache.reset();
  g_download_cache.reset();
  g_pool.reset();  // deletes every workspace still in it
}

// Static storage: the host receives its address and must not free it.
pelora_plugin_t g_record;

}  // namespace
}  // namespace dorn

extern "C" {

PELORA_API const char *__plugin_name(void) { return "pelora_dorn"; }
PELORA_API const char *pelora_dorn_version(void) { return DORN_VERSION; }
PELORA_API const char *pelora_dorn_revision(void) { return PELORA_REVISION; }
// The literals are joined at compile time, so every macro used here has to expand to a string
// literal.
PELORA_API const char *pelora_dorn_meta(void) {
  return "PELORA " PELORA_VERSION "\n"
         "\n"
         "  Component    : pelora_dorn " DORN_VERSION "\n"
         "  Revision     : " PELORA_REVISION "\n"
         "\n"
         "  Build system : CMake " PELORA_BUILD_CMAKE_VERSION "\n"
         "  Architecture : " PELORA_BUILD_ARCH "\n"
         "  C compiler   : " PELORA_BUILD_C_COMPILER "\n"
         "  C++ compiler : " PELORA_BUILD_CXX_COMPILER "\n"
         "  Configuration: " PELORA_BUILD_TYPE "\n"
         "\n"
         "  Contact      : the pelora maintainers\n";
}

PELORA_API pelora_plugin_t *register_plugin_pelora_dorn(void) {
  pelora_plugin_t &r = dorn::g_record;
  // Clears the fields not assigned below and supplies the terminating NUL, since strncpy gets one
  // byte less than the array holds.
  memset(&r, 0, sizeof r);
  strncpy(r.name, "pelora_dorn", sizeof r.name - 1);
  r.type = PELORA_PLUGIN_BACKEND;
  r.version = pelora_dorn_version;
  r.revision = pelora_dorn_revision;
  r.install = dorn::dorn_install;
  r.uninstall = dorn::dorn_uninstall;
  r.ops = &dorn::g_ops;
  return &r;
}

// The graph's bytes and a workspace configuration (NULL: empty); no device entries are written.
PELORA_API void *pelora_dorn_create_from_buffer(void *, const void *bytes, uint64_t length,
                                                const char *config) {
  // A null pointer with length 0 passes and becomes an empty graph, which is left for the
  // deserializer to judge.
  if (!bytes && length) return nullptr;
  return dorn::without_exceptions(
      [&]() -> void * {
        const auto *p = static_cast<const uint8_t *>(bytes);
        const std::vector<uint8_t> graph(p, p + length);
        auto net = std::make_unique<dorn::PeloraDorn>();
        bool ok = false;
        {
          // Same nesting as in dorn_create: the mutex is free again before a failed network is
          // destroyed.
          std::lock_guard<std::mutex> lock(dorn::plugin_mutex());
          // Set by adopt_config and used by read_graph; the && chain keeps that order and stops at
          // the first failure. The null service means that weir gets no access to package files on
          // this path.
          const mem_tp_t *mem_type = nullptr;
          ok = dorn::workspace_pool() &&
               dorn::adopt_config(*net, config ? config : "", nullptr, "from buffer", &mem_type) &&
               dorn::read_graph(*net, graph, mem_type, "from buffer");
        }
        return ok ? net.release() : nullptr;
      },
      nullptr);
}

}  // extern "C"
