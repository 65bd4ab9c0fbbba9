/* Plug-in records and the plug-in registry. */
#ifndef PELORA_PLUGIN_H
#define PELORA_PLUGIN_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_env.h"

PELORA_BEGIN_DECLS

typedef enum pelora_plugin_type_e {
  PELORA_PLUGIN_DEVICE = 0,
  PELORA_PLUGIN_BACKEND = 1,
  PELORA_PLUGIN_ANNOTATOR = 3,
  PELORA_PLUGIN_ASPECT = 0x40000004
} pelora_plugin_type_e;

/* The record a plug-in's register_plugin_<name> returns; it lives in the plug-in and stays valid
   while the plug-in is loaded. A pointer to the record is also a pointer to its name. */
typedef struct pelora_plugin_t {
  char name[128];
  int32_t type;
  const char *(*version)(void);
  const char *(*revision)(void);
  void *(*install)(pelora_env_t *env); /* NULL result means failure; the slot itself may be NULL */
  void (*uninstall)(void *instance);
  const void *ops; /* the operations table of the type */
} pelora_plugin_t;

PELORA_STATIC_ASSERT(sizeof(pelora_plugin_t) == 176, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, type) == 128, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, version) == 136, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, revision) == 144, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, install) == 152, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, uninstall) == 160, "pelora_plugin_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_plugin_t, ops) == 168, "pelora_plugin_t layout");

/* Exports of a plug-in file. */
typedef const char *(*pelora_plugin_name_fn)(void);
typedef pelora_plugin_t *(*pelora_plugin_register_fn)(void);

/* The registry. Names are compared byte for byte; records stay valid until their plug-in is
   unloaded. Every call that finds a plug-in stores its instance through a non-NULL instance
   address on success and leaves it alone otherwise. Install and uninstall functions run under the
   registry lock and must not call these functions. */

/* Opens the file at path (a bare file name goes through the system's library search), calls its
   __plugin_name and register_plugin_<name> and registers the record; returns it, or the record
   already registered under that name. NULL on failure or without environment. reserved: unread. */
PELORA_API pelora_plugin_t *pelora_plugin_load(const char *path, const char *reserved);
/* Registers a record living in the caller's module: 0; -1 without environment or record; -4
   when install fails; -39 when the name is registered. reserved: unread. */
PELORA_API int pelora_plugin_setup_builtin(pelora_plugin_t *record, const void *reserved);
/* The registered record of that name, NULL when absent or without environment. */
PELORA_API pelora_plugin_t *pelora_plugin_find(const char *name, void **instance);
/* As pelora_plugin_find, loading "<name>.plp" by bare file name when absent. Names that are empty,
   longer than 127 characters or contain "/" or ".." are refused (NULL). */
PELORA_API pelora_plugin_t *pelora_plugin_find_if_not_exist_try_load(const char *name,
                                                                     void **instance);
/* 1 when registered, else 0. */
PELORA_API int pelora_plugin_exist(const char *name);
/* The first record for NULL, else the one registered after the named one; NULL at the end, for a
   name that is not registered, or without environment. */
PELORA_API pelora_plugin_t *pelora_plugin_get_next(const char *name, void **instance);
/* The record's type, -1 when absent. */
PELORA_API int pelora_plugin_get_type(const char *name);
/* The record's version or revision text; NULL when absent or when the record has no function.
   The text is the core's own copy: it stays readable after the plug-in is unloaded. */
PELORA_API const char *pelora_plugin_version(const char *name);
PELORA_API const char *pelora_plugin_revision(const char *name);
/* Unregisters, calls uninstall with the instance and closes the plug-in's library; no-op for a
   name that is not registered. While holds on the plug-in live (objects made on a device, thread
   bindings), only the unregistering happens at once: uninstall and close wait for the last hold,
   so no call ever reaches unmapped code. */
PELORA_API void pelora_plugin_unload(const char *name);

/* Holds on a registered plug-in: while one lives, the plug-in's code stays mapped and its
   instance installed, even past pelora_plugin_unload and shut-down. */
typedef struct pelora_plugin_hold_t pelora_plugin_hold_t;
/* One more hold on the same plug-in; NULL stays NULL. */
PELORA_API pelora_plugin_hold_t *pelora_plugin_hold_ref(pelora_plugin_hold_t *hold);
/* As pelora_plugin_find_if_not_exist_try_load; with a record found, *hold also receives a hold on
   its plug-in, taken under the registry lock (NULL otherwise). Objects that call into a plug-in
   keep such a hold for their life, so an unload meanwhile waits for them. NULL without hold. */
PELORA_API pelora_plugin_t *pelora_plugin_find_held(const char *name, void **instance,
                                                    pelora_plugin_hold_t **hold);
/* Drops the caller's hold and clears the pointer; the last hold on an unloaded plug-in runs its
   uninstall and closes its library. NULL is ignored. */
PELORA_API void pelora_plugin_hold_free(pelora_plugin_hold_t **hold);

PELORA_END_DECLS

#endif
