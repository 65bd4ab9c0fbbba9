/* Device bindings and the device operations table. */
#ifndef PELORA_DEVICE_H
#define PELORA_DEVICE_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_plugin.h"

PELORA_BEGIN_DECLS

/* A thread's binding to a device plug-in; data objects copy it by value. A binding whose instance
   is NULL counts as no binding. */
typedef struct pelora_dev_hdl_t {
  pelora_plugin_t *plugin;
  void *instance;
  int32_t id;
  char *args;
} pelora_dev_hdl_t;

PELORA_STATIC_ASSERT(sizeof(pelora_dev_hdl_t) == 32, "pelora_dev_hdl_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_dev_hdl_t, instance) == 8, "pelora_dev_hdl_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_dev_hdl_t, id) == 16, "pelora_dev_hdl_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_dev_hdl_t, args) == 24, "pelora_dev_hdl_t layout");

/* The table of a device plug-in: inst is the binding's instance, id its device id. */
typedef struct pelora_device_ops_t {
  int (*bind)(void *inst, const char *args);
  void *(*malloc)(void *inst, int id, size_t size);
  void *(*calloc)(void *inst, int id, size_t count, size_t elem_size);
  void *(*realloc)(void *inst, int id, void *ptr, size_t size);
  int (*memset)(void *inst, int id, void *ptr, int value, size_t size);
  int (*memcpy)(void *inst, int src_id, const void *src, int dst_id, void *dst, size_t size,
                int kind);
  int (*memcpy_async)(void *inst, int src_id, const void *src, int dst_id, void *dst, size_t size,
                      int kind, void **event);
  int (*memcpy2D)(void *inst, int src_id, const void *src, size_t src_pitch, int dst_id, void *dst,
                  size_t dst_pitch, size_t width, size_t rows, int kind);
  int (*memcpy2D_async)(void *inst, int src_id, const void *src, size_t src_pitch, int dst_id,
                        void *dst, size_t dst_pitch, size_t width, size_t rows, int kind,
                        void **event);
  int (*await)(void *inst, int id, void *event);
  int (*free)(void *inst, int id, void *ptr);
  void (*unbind)(void *inst, int id);
  void *(*map)(void *inst, void *ptr);
  void (*unmap)(void *inst, void *mapped);
} pelora_device_ops_t;

PELORA_STATIC_ASSERT(sizeof(pelora_device_ops_t) == 14 * sizeof(void *), "pelora_device_ops_t layout");

/* Per-thread binding. The current binding is the calling thread's own, else the host binding;
   bindings belong to the core. Before pelora_env_init bind and attach return -4, the getters NULL
   or -1. */

/* Binds the calling thread to a device plug-in (loaded as "<name>.plp" when needed): 0; -1 for a
   NULL or refused name, "host" or a thread that is already bound; -1000 when the plug-in is
   missing or no usable device; -4 when the device refuses or memory runs out. */
PELORA_API int pelora_device_bind(const char *name, const char *args);
/* pelora_device_bind with the device name and argument text of an existing binding; -1 for NULL
   or a binding without plug-in or instance. */
PELORA_API int pelora_device_attach(const pelora_dev_hdl_t *hdl);
/* Both release the calling thread's own binding; a thread without one is left alone. */
PELORA_API void pelora_device_unbind(void);
PELORA_API void pelora_device_detach(void);
/* The current binding; NULL without environment. */
PELORA_API const pelora_dev_hdl_t *pelora_device_get_handle(void);
PELORA_API const pelora_dev_hdl_t *pelora_current_hdl(void);
/* The host binding; NULL without environment. */
PELORA_API const pelora_dev_hdl_t *pelora_device_get_host(void);
PELORA_API const pelora_dev_hdl_t *pelora_primary_hdl(void);
/* Id of the current binding (host: 0); -1 without environment. */
PELORA_API int pelora_device_get_id(void);
/* Name of the current binding's plug-in; NULL without environment or plug-in. */
PELORA_API const char *pelora_device_get_name(void);
/* 0 for the host, 1 for any other device; -1 without environment or plug-in. */
PELORA_API int pelora_device_get_type(void);
/* A hold on the device plug-in of a binding that the core handed out and that is still current:
   the calling thread's own binding or the host binding. NULL for any other pointer or without
   environment. Whatever keeps a copy of a binding and calls its table later takes one. */
PELORA_API pelora_plugin_hold_t *pelora_device_hold(const pelora_dev_hdl_t *binding);

PELORA_END_DECLS

#endif
