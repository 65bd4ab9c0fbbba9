// Registry internals that the device bindings share.
#ifndef PELORA_CORE_PLUGIN_REGISTRY_H
#define PELORA_CORE_PLUGIN_REGISTRY_H

#include "pelora/pelora_plugin.h"

namespace pelora::core {

// pelora_plugin_find_if_not_exist_try_load; *refused tells a name refused as unsafe from a
// plug-in that could not be found or loaded. A non-NULL hold address receives a hold on the
// plug-in found (taken under the registry lock), NULL with the record.
pelora_plugin_t *plugin_find_or_load(const char *name, void **instance, bool *refused,
                                     pelora_plugin_hold_t **hold);

// The hold for objects whose device code is the core's own (the host device): free to take.
pelora_plugin_hold_t *core_code_hold();

// A hold on the registered plug-in of that name (and its instance), NULL when absent.
pelora_plugin_hold_t *plugin_hold(const char *name, void **instance);

}  // namespace pelora::core

#endif
