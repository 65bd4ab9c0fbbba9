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

PELORA_END_DECLS

#endif
