// Registry internals that the device bindings share.
#ifndef PELORA_CORE_PLUGIN_REGISTRY_H
#define PELORA_CORE_PLUGIN_REGISTRY_H

#include "pelora/pelora_plugin.h"

namespace pelora::core {

// pelora_plugin_find_if_not_exist_try_load; *refused tells a name refused as unsafe from a
// plug-in that could not be found or loaded.
pelora_plugin_t *plugin_find_or_load(const char *name, void **instance, bool *refused);

}  // namespace pelora::core

#endif
