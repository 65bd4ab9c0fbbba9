/* Network front end: networks run in backend plug-ins (PELORA_PLUGIN_BACKEND) that the front end
 * finds or loads by name ("<name>.plp"). Every call after create goes through the backend's
 * operations table; pointcuts are raised around create, destroy, prepare, preprocess and forward,
 * with the front-end handle's address as their object. */
#ifndef PELORA_NN_H
#define PELORA_NN_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_tensor.h"

PELORA_BEGIN_DECLS

/* What a backend's get_properties fills. */
typedef struct pelora_nn_properties_t {
  int32_t flag_a;     /* 1 or 0 */
  int32_t always_one; /* 1 */
  int32_t batch;      /* batch extent asked for by the last reshape that changed a shape */
  int32_t max_batch;  /* -1 when flag_a is set */
  int32_t prepared;   /* 1 or 0 */
} pelora_nn_properties_t;

PELORA_STATIC_ASSERT(sizeof(pelora_nn_properties_t) == 20, "pelora_nn_properties_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_properties_t, always_one) == 4,
                     "pelora_nn_properties_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_properties_t, batch) == 8,
                     "pelora_nn_properties_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_properties_t, max_batch) == 12,
                     "pelora_nn_properties_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_properties_t, prepared) == 16,
                     "pelora_nn_properties_t layout");

/* The table a backend plug-in's record designates. net is what create returned. Any slot may be
   NULL; the front end then answers PELORA_E_PLUGIN_INTERNAL (-4 for get_properties). */
typedef struct pelora_nn_ops_t {
  /* instance: what the record's install returned. config may be NULL. NULL on failure. */
  void *(*create)(void *instance, pelora_model_t *model, const char *network_name,
                  const char *config);
  int (*extend_output)(void *net, const char *tensor_name);
  int (*prepare)(void *net);
  int (*preprocess)(void *net, const pelora_transform_param_t *param);
  int (*tensor_info)(void *net, const char *tensor_name, pelora_tensor_shape_t *shape);
  int (*reshape)(void *net, const char *input_name, const pelora_tensor_shape_t *shape);
  /* *tensor receives a new record that the caller frees with pelora_tensor_free. */
  int (*get_tensor)(void *net, const char *tensor_name, pelora_tensor_t **tensor);
  int (*reserved)(void *net, const char *name); /* never called by the front end */
  int (*get_properties)(void *net, pelora_nn_properties_t *properties);
  int (*forward)(void *net);
  int (*forward_async)(void *net, void *arg);
  int (*forward_await)(void *net, void *arg);
  void (*destroy)(void *net);
} pelora_nn_ops_t;

PELORA_STATIC_ASSERT(sizeof(pelora_nn_ops_t) == 104, "pelora_nn_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_ops_t, prepare) == 16,
                     "pelora_nn_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_ops_t, get_properties) == 64,
                     "pelora_nn_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_ops_t, forward) == 72,
                     "pelora_nn_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_nn_ops_t, destroy) == 96,
                     "pelora_nn_ops_t layout");

/* The front end's handle. It begins with the backend's record pointer (const pelora_plugin_t *)
   and the backend's network handle (void *, what the table's create returned), in this order;
   what the front end keeps besides follows them. */
typedef struct pelora_nn_t pelora_nn_t;

/* Finds or loads the backend and creates a network from the model (which stays the caller's). NULL
   for a NULL backend name, model or network name (nothing is loaded then), a plug-in that cannot
   be found, is not a backend or has no create (each with an ERR line), or a failed create. */
PELORA_API pelora_nn_t *pelora_nn_create(const char *backend, pelora_model_t *model,
                                         const char *network_name, const char *config);
/* Destroys the network (when the backend can), frees the handle and clears *nn. */
PELORA_API void pelora_nn_destroy(pelora_nn_t **nn);

/* The backend's status, or PELORA_E_PLUGIN_INTERNAL for a NULL handle or a missing slot. */
PELORA_API int pelora_nn_prepare(pelora_nn_t *nn);
PELORA_API int pelora_nn_preprocess(pelora_nn_t *nn, const pelora_transform_param_t *param);
PELORA_API int pelora_nn_forward(pelora_nn_t *nn);
PELORA_API int pelora_nn_extend_output(pelora_nn_t *nn, const char *tensor_name);
PELORA_API int pelora_nn_reshape(pelora_nn_t *nn, const char *input_name,
                                 const pelora_tensor_shape_t *shape);
PELORA_API int pelora_nn_tensor_info(pelora_nn_t *nn, const char *tensor_name,
                                     pelora_tensor_shape_t *shape);
PELORA_API int pelora_nn_get_tensor(pelora_nn_t *nn, const char *tensor_name,
                                    pelora_tensor_t **tensor);
PELORA_API int pelora_nn_forward_async(pelora_nn_t *nn, void *arg);
PELORA_API int pelora_nn_forward_await(pelora_nn_t *nn, void *arg);
/* As above, but PELORA_E_FAIL (-4) for a NULL handle or a missing slot. */
PELORA_API int pelora_nn_get_properties(pelora_nn_t *nn, pelora_nn_properties_t *properties);

PELORA_END_DECLS

#endif
