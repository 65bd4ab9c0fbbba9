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

PELORA_END_DECLS

#endif
