// Placeholder until device bindings land.
#include <stdlib.h>

#include "env.h"

namespace pelora::core {
void thread_binding_release(void *) {}
int host_device_setup(pelora_env_t *) { return 0; }
void host_binding_release(pelora_env_t *e) {
  free(e->host_binding);
  e->host_binding = nullptr;
}
void thread_binding_release_own(pelora_env_t *) {}
}  // namespace pelora::core
