/* Library start-up, error texts and identity of pelora. */
#ifndef PELORA_LIB_H
#define PELORA_LIB_H

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* Logs the versions of pelora and pelora_core, starts the core environment for product_name
   (pelora_env_init) and registers the kit's pelon extension types. 0 on success and when already
   started for the same name; the environment's -1 otherwise, with nothing registered. */
PELORA_API int pelora_init(const char *product_name);
/* Unregisters every pelon extension type, then pelora_env_deinit. */
PELORA_API void pelora_deinit(void);
/* The environment's product name, NULL while there is none. */
PELORA_API const char *pelora_product_name(void);
/* The text of a status code, "Unknown error code" for codes outside the table. Static text. */
PELORA_API const char *pelora_error_info(int code);

/* Identity of pelora (its __plugin_name returns "pelora"); the texts belong to the library. */
PELORA_API const char *pelora_meta(void);
PELORA_API const char *pelora_version(void);
PELORA_API const char *pelora_revision(void);

PELORA_END_DECLS

#endif
