// Library start-up and shut-down: the core environment plus the kit's extension types.
#include "kit_types.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_lib.h"
#include "kit_log.h"

extern "C" {

PELORA_API int pelora_init(const char *product_name) {
  KIT_LOG(PELORA_LOG_INF, "Pelora Core  Version: %s\n", pelora_version());
  KIT_LOG(PELORA_LOG_INF, "Pelora Basal Version: %s\n", pelora_core_version());
  int rc = pelora_env_init(product_name);
  if (rc != 0) return rc;
  pelora::kit_types_register();
  return 0;
}

PELORA_API void pelora_deinit(void) {
  pelora::kit_types_unregister();
  pelora_env_deinit();
}

PELORA_API const char *pelora_product_name(void) { return pelora_env_product_name(); }

}  // extern "C"
