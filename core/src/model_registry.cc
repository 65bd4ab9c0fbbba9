// Placeholder until the model registry lands.
#include "env.h"

namespace pelora::core {
void models_unregister_all(pelora_env_t *) {}
}  // namespace pelora::core
