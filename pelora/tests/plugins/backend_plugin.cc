// One source for the test backends; definitions pick the name and the table:
//   TB_NAME      identifier: __plugin_name and the record's name
//   TB_BARE      the table has create only
//   TB_NO_TABLE  the record designates no table
// Every slot call is logged with the tag "tb" ("<slot> <plug-in> net<n> <arguments>"), so tests
// see what reached the backend and in which order. create gives NULL for the network name "fail";
// slot k returns 100 + k, so the front end's pass-through shows.
#include <stdlib.h>
#include <string.h>

#include "pelora/pelora_log.h"
#include "pelora/pelora_nn.h"
#include "test_plugin_naming.h"

#define TB_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "tb", __VA_ARGS__)

TPN_IDENTITY(TB_NAME)

namespace {

const char kName[] = TPN_STR(TB_NAME);
int g_instance;  // its address is the instance
[[maybe_unused]] int g_networks;  // networks created so far

struct Net {
  int id;
};

int id_of(void *net) { return static_cast<Net *>(net)->id; }

void *tb_install(pelora_env_t *) { return &g_instance; }
void tb_uninstall(void *) {}

[[maybe_unused]] void *tb_create(void *instance, pelora_model_t *model, const char *network,
                                 const char *config) {
  TB_LOG("create %s [%s] [%s] model %p%s\n", kName, network, config ? config : "(null)",
         static_cast<void *>(model), instance == &g_instance ? "" : " with a foreign instance");
  if (strcmp(network, "fail") == 0) return nullptr;
#ifdef TB_BARE
  return &g_instance;  // no destroy to free a network
#else
  auto *net = static_cast<Net *>(calloc(1, sizeof(Net)));
  if (net) net->id = ++g_networks;
  return net;
#endif
}

[[maybe_unused]] int tb_extend_output(void *net, const char *name) {
  TB_LOG("extend_output %s net%d %s\n", kName, id_of(net), name);
  return 101;
}

[[maybe_unused]] int tb_prepare(void *net) {
  TB_LOG("prepare %s net%d\n", kName, id_of(net));
  return 102;
}

[[maybe_unused]] int tb_preprocess(void *net, const pelora_transform_param_t *param) {
  TB_LOG("preprocess %s net%d %p count %llu\n", kName, id_of(net),
         static_cast<const void *>(param), static_cast<unsigned long long>(param->count));
  return 103;
}

[[maybe_unused]] int tb_tensor_info(void *net, const char *name, pelora_tensor_shape_t *shape) {
  TB_LOG("tensor_info %s net%d %s\n", kName, id_of(net), name);
  const uint64_t dims[2] = {1, 1000};
  pelora_tensor_generate_contiguous_shape(shape, PELORA_DATA_FLOAT32, 2, dims);
  return 104;
}

[[maybe_unused]] int tb_reshape(void *net, const char *name, const pelora_tensor_shape_t *shape) {
  TB_LOG("reshape %s net%d %s %p batch %llu\n", kName, id_of(net), name,
         static_cast<const void *>(shape), static_cast<unsigned long long>(shape->dims[0]));
  return 105;
}

[[maybe_unused]] int tb_get_tensor(void *net, const char *name, pelora_tensor_t **tensor) {
  TB_LOG("get_tensor %s net%d %s\n", kName, id_of(net), name);
  pelora_tensor_shape_t s;
  const uint64_t dims[2] = {1, 4};
  pelora_tensor_generate_contiguous_shape(&s, PELORA_DATA_FLOAT32, 2, dims);
  *tensor = pelora_tensor_alloc(name, &s, PELORA_MEM_HOST);
  return 106;
}

[[maybe_unused]] int tb_reserved(void *net, const char *name) {
  TB_LOG("reserved %s net%d %s\n", kName, id_of(net), name);
  return 107;
}

[[maybe_unused]] int tb_get_properties(void *net, pelora_nn_properties_t *p) {
  TB_LOG("get_properties %s net%d\n", kName, id_of(net));
  *p = pelora_nn_properties_t{1, 1, 8, -1, 1};
  return 108;
}

[[maybe_unused]] int tb_forward(void *net) {
  TB_LOG("forward %s net%d\n", kName, id_of(net));
  return 109;
}

[[maybe_unused]] int tb_forward_async(void *net, void *arg) {
  TB_LOG("forward_async %s net%d %p\n", kName, id_of(net), arg);
  return 110;
}

[[maybe_unused]] int tb_forward_await(void *net, void *arg) {
  TB_LOG("forward_await %s net%d %p\n", kName, id_of(net), arg);
  return 111;
}

[[maybe_unused]] void tb_destroy(void *net) {
  TB_LOG("destroy %s net%d\n", kName, id_of(net));
  free(net);
}

#if defined(TB_NO_TABLE)
const void *const g_table = nullptr;
#elif defined(TB_BARE)
const pelora_nn_ops_t g_ops = {tb_create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr};
const void *const g_table = &g_ops;
#else
const pelora_nn_ops_t g_ops = {tb_create,         tb_extend_output, tb_prepare,     tb_preprocess,
                               tb_tensor_info,    tb_reshape,       tb_get_tensor,  tb_reserved,
                               tb_get_properties, tb_forward,       tb_forward_async,
                               tb_forward_await,  tb_destroy};
const void *const g_table = &g_ops;
#endif

pelora_plugin_t g_record = {TPN_STR(TB_NAME), PELORA_PLUGIN_BACKEND, tpn::version, tpn::revision,
                            tb_install,       tb_uninstall,          g_table};

}  // namespace

TPN_REGISTER(TB_NAME, g_record)
