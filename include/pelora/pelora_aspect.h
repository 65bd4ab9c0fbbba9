/* Aspect handlers and pointcuts.
 *
 * An aspect handler is a plug-in of type PELORA_PLUGIN_ASPECT whose record designates a
 * pelora_aspect_ops_t. The core installs the handlers named by PELORA_ASPECT_CFG (path of a JSON
 * array of {"aspect": name, "config": any value}) or PELORA_ASPECT (names separated by ";") when
 * the environment starts, at most 8, and terminates them first thing at every shut-down. */
#ifndef PELORA_ASPECT_H
#define PELORA_ASPECT_H

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* One traced call, as handed to every handler. Trace files store it byte for byte, so the layout
   is fixed: 216 bytes, little-endian, zero wherever nothing was written. */
typedef struct pelora_pointcut_t {
  char name[128];      /* plug-in whose operation is traced, NUL-terminated, at most 127 chars */
  char operation[64];  /* "open", "process", ..., NUL-terminated, at most 63 chars */
  uint64_t time_us;    /* wall clock, microseconds since 1970-01-01 00:00 UTC */
  uint64_t object;     /* the caller's value: the front ends pass their handle's address */
  uint32_t thread_id;  /* operating-system id of the calling thread */
  char phase;          /* 'B' before the operation, 'E' after it */
  char kind;       /* 't' from every front-end call */
  uint8_t reserved[2]; /* zero */
} pelora_pointcut_t;

PELORA_STATIC_ASSERT(sizeof(pelora_pointcut_t) == 216, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, name) == 0, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, operation) == 128, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, time_us) == 192, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, object) == 200, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, thread_id) == 208, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, phase) == 212, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, kind) == 213, "pelora_pointcut_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_pointcut_t, reserved) == 214, "pelora_pointcut_t layout");

/* Operations of an aspect plug-in; instance is what the record's install returned. */
typedef struct pelora_aspect_ops_t {
  /* config: the handler's configuration as formatted pelon text, or NULL. 0 accepts, anything
     else refuses (the handler is then not installed). May be NULL: accepts. */
  int (*startup)(void *instance, const char *config);
  /* Runs on the thread that raised the pointcut, possibly on several threads at once; the record
     is valid during the call only. Required. */
  void (*handle)(void *instance, const pelora_pointcut_t *pointcut);
  /* Once per installation, at shut-down. May be NULL. */
  void (*terminate)(void *instance);
} pelora_aspect_ops_t;

PELORA_STATIC_ASSERT(sizeof(pelora_aspect_ops_t) == 24, "pelora_aspect_ops_t layout");

/* Hands one record to every installed handler, in installation order, on the calling thread.
   name and operation are cut to 127 and 63 characters (NULL counts as empty); object is stored
   as given. Without handlers it returns after one test. A plug-in record may be passed as name:
   it begins with the name. */
PELORA_API void pelora_pointcut(char phase, char kind, const char *name, uint64_t object,
                                const char *operation);

PELORA_END_DECLS

#endif
