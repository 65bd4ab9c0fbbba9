// The three adapters of this build and their registrars, and the net module records: yew runs
// whole layer-library networks, yew3 whole compiled graphs.
#include <memory>

#include "op/default_module.h"
#include "weir.h"
#include "yew3_net.h"
#include "yew_net.h"

namespace {

const op_table_entry_t yew_ops[] = {
    {&yew_net_tp, yew_net_create, yew_net_config, yew_net_destroy, yew_net_free, yew_net_prepare},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
const op_table_entry_t yew3_ops[] = {
    {&yew3_net_tp, yew3_net_create, yew3_net_config, yew3_net_destroy, yew3_net_free,
     yew3_net_prepare},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

unsigned yew_counter;
unsigned yew3_counter;

const mem_tp_t *host_mem_type() { return &cpu_mem_tp; }
workspace_t *yew_workspace_new(const setting_entry_t *) {
  return workspace_create(&yew_module_tp, "yew:%d", &yew_counter);
}
workspace_t *yew3_workspace_new(const setting_entry_t *) {
  return workspace_create(&yew3_module_tp, "yew3:%d", &yew3_counter);
}

}  // namespace

const module_type_t yew_module_tp = {10, workspace_get_name, host_mem_type, yew_workspace_new,
                                     workspace_destroy, yew_ops};
const module_type_t yew3_module_tp = {23, workspace_get_name, host_mem_type, yew3_workspace_new,
                                      workspace_destroy, yew3_ops};

namespace dorn {
namespace weir {
namespace {

// An adapter whose settings are always empty: every module of this build takes none.
template <const module_type_t *Module>
class plain_adapter : public weir_adapter {
 public:
  const module_type_t *module_type() const override { return Module; }
  bool flag_a() const override { return true; }
  void make_settings(settings_t **out, const pelon_t *, void *) override { *out = settings_new(); }
};

using weir_default_adapter = plain_adapter<&default_module_tp>;
using weir_yew_adapter = plain_adapter<&yew_module_tp>;
using weir_yew3_adapter = plain_adapter<&yew3_module_tp>;

// Creates the adapter, keeps it until exit and enters it under its name; a taken name keeps
// its first adapter.
template <class Adapter>
struct registrar {
  std::unique_ptr<weir_adapter> owner;
  explicit registrar(const char *name) : owner(new Adapter) {
    weir_registry().emplace(name, owner.get());
  }
};

// One translation unit, so they run in this order.
registrar<weir_default_adapter> register_default("default");
registrar<weir_yew_adapter> register_yew("yew");
registrar<weir_yew3_adapter> register_yew3("yew3");

}  // namespace
}  // namespace weir
}  // namespace dorn
