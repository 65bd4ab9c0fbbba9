/*
 * Opens an annotator for a model package and sends its calls either into a Lua VM or to another
 * annotator plug-in. Open looks for a launcher script; a non-empty one gets a VM, otherwise the
 * plug-in named by the model's type is opened as a delegate. Startup, process and terminate then
 * share one dispatch that prefers the delegate, and close shuts down whichever side was opened
 * before freeing the instance.
 */
#include "quill_annotator.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "pelora/pelora_base.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_plugin.h"
#include "quill_runtime.h"

namespace quill {

namespace {

// Releases the parsed configuration and the model reference on every path out of open.
struct open_scope {
  pelon_t *config = nullptr;
  pelora_model_t *model = nullptr;
  // Runs on the successful returns too, so open itself stores neither pointer in the instance.
  ~open_scope() {
    pelon_deep_delete(&config);
    if (model) pelora_model_unload(&model);
  }
};

// Touches neither the VM nor the delegate: both must be closed before this call, or never have
// been opened.
void free_instance(quill_instance *instance) {
  pelora_plugin_hold_free(&instance->delegate_hold);
  free(instance->lua_root);
  free(instance);
}

using slot_t = int (*)(void *, const pelon_t *, pelon_t **);

int dispatch(void *handle, slot_t pelora_annotator_ops_t::*slot, const char *function,
             const pelon_t *input, pelon_t **output, result_kind kind = result_kind::pointer) {
  auto *instance = static_cast<quill_instance *>(handle);
  if (!instance) return PELORA_E_PLUGIN_INTERNAL;
  // Open sets delegate_ops last, so a non-null value means the delegate is open as well; kind has
  // no effect on this path.
  if (instance->delegate_ops) {
    const slot_t call = instance->delegate_ops->*slot;
    if (!call) return PELORA_E_NOT_SUPPORTED;
    return call(instance->delegate, input, output);
  }
  return quill_call_module(instance->vm, function, input, reinterpret_cast<void **>(output),
                           kind);
}

}  // namespace

void *quill_open(void *, const char *config_text) {
  open_scope scope;
  if (!config_text) return nullptr;
  scope.config = pelon_parse(config_text);
  if (!scope.config) return nullptr;
  const pelon_t *model_item = pelon_get_object_item(scope.config, "model");
  if (!pelon_is_object(scope.config) || !model_item) {
    QUILL_ERR("no type and model found\n");
    return nullptr;
  }
  const char *location = pelon_get_string(model_item);
  const std::string where = location ? location : "";
  if (pelora_model_load(where.c_str(), &scope.model) != 0) {
    // Keeps the scope from unloading a model that failed to load.
    scope.model = nullptr;
    QUILL_ERR("cannot open model [%s]\n", where.c_str());
    return nullptr;
  }
  // Zeroed, so lua_root, vm and the delegate fields read as null until their step succeeds;
  // dispatch and close choose their path by those nulls.
  auto *instance = static_cast<quill_instance *>(calloc(1, sizeof(quill_instance)));
  if (!instance) return nullptr;

  std::string entry;
  if (const pelon_t *root = pelon_get_object_item(scope.config, "lua_root")) {
    const char *text = pelon_get_string(root);
    // A copy, because the text belongs to scope.config, which is deleted when open returns.
    instance->lua_root = strdup(text ? text : "");
    if (!instance->lua_root) {
      free_instance(instance);
      return nullptr;
    }
    entry = quill_read_disk_file((std::string(instance->lua_root) + "/launcher.lua").c_str());
  } else {
    entry = quill_read_package_file(scope.model, "public/launcher.lua");
  }

  // An empty script from either source falls through to the delegate, even when lua_root was
  // given.
  if (!entry.empty()) {
    instance->vm = quill_setup(instance, scope.model, scope.config, entry);
    if (!instance->vm) {
      free_instance(instance);
      return nullptr;
    }
    return instance;
  }

  // No launcher: the annotator of the model's type takes the instance over. Plug-in names with
  // "/" or ".." are refused by the look-up itself, so a package cannot name a file to load.
  const char *type = pelora_model_type(scope.model);
  void *plugin_instance = nullptr;
  const pelora_plugin_t *plugin =
      type ? pelora_plugin_find_held(type, &plugin_instance, &instance->delegate_hold) : nullptr;
  // Refusing quill itself stops a loop: its open would get the same text, find no launcher again
  // and look itself up once more.
  const auto *ops =
      plugin && plugin->type == PELORA_PLUGIN_ANNOTATOR && strcmp(plugin->name, "quill") != 0
          ? static_cast<const pelora_annotator_ops_t *>(plugin->ops)
          : nullptr;
  if (!ops || !ops->open) {
    free_instance(instance);
    return nullptr;
  }
  instance->delegate = ops->open(plugin_instance, config_text);
  if (!instance->delegate) {
    free_instance(instance);
    return nullptr;
  }
  instance->delegate_ops = ops;
  return instance;
}

int quill_startup(void *instance, const pelon_t *input, pelon_t **output) {
  return dispatch(instance, &pelora_annotator_ops_t::startup, "module_startup", input, output);
}

int quill_process(void *instance, const pelon_t *request, pelon_t **response) {
  return dispatch(instance, &pelora_annotator_ops_t::process, "module_process", request,
                  response, result_kind::document);
}

int quill_terminate(void *instance, const pelon_t *input, pelon_t **output) {
  return dispatch(instance, &pelora_annotator_ops_t::terminate, "module_terminate", input,
                  output);
}

void quill_close(void *handle) {
  auto *instance = static_cast<quill_instance *>(handle);
  if (!instance) return;
  if (instance->delegate_ops) {
    if (instance->delegate_ops->close) instance->delegate_ops->close(instance->delegate);
  } else if (instance->vm) {
    quill_shutdown(instance->vm);
  }
  free_instance(instance);
}

}  // namespace quill
