/* The core environment, atomic counters and the core library's identity. */
#ifndef PELORA_ENV_H
#define PELORA_ENV_H

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* The one process-wide environment; opaque to plug-ins, which receive it in their install call. */
typedef struct pelora_env_t pelora_env_t;

/* 0 on success or when already initialised for the same name; -1 otherwise (name missing, too
   long, or another product already initialised). Call on the application's primary thread. */
PELORA_API int pelora_env_init(const char *product_name);
/* Tears everything down; on a thread other than the primary one only the aspect handlers go. */
PELORA_API void pelora_env_deinit(void);
/* The product name held by the environment, NULL while there is none. */
PELORA_API const char *pelora_env_product_name(void);

/* Atomic 32-bit counters, the only means by which reference counts change. Each returns the value
   the counter held before the operation (get returns the current value). */
PELORA_API int pelora_atomic_add(volatile int32_t *counter, int n);
PELORA_API int pelora_atomic_inc(volatile int32_t *counter);
PELORA_API int pelora_atomic_dec(volatile int32_t *counter);
PELORA_API int pelora_atomic_get(volatile int32_t *counter);
PELORA_API void pelora_atomic_set(volatile int32_t *counter, int value);

/* Identity of pelora_core; the texts belong to the library. */
PELORA_API const char *__plugin_name(void);
PELORA_API const char *pelora_core_meta(void);
PELORA_API const char *pelora_core_version(void);
PELORA_API const char *pelora_core_revision(void);

PELORA_END_DECLS

#endif
