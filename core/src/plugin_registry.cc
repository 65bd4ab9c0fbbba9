// Placeholder until the plug-in registry lands.
#include "env.h"

namespace pelora::core {
void plugins_unload_non_devices(pelora_env_t *) {}
void plugins_unload_all(pelora_env_t *) {}
}  // namespace pelora::core
