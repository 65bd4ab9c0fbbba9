/* Model packages and the model registry. */
#ifndef PELORA_MODEL_H
#define PELORA_MODEL_H

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* A reference-counted record over one package (tar, ZIP or folder); opaque to callers. */
typedef struct pelora_model_t pelora_model_t;

/* Called with (user, data) when a record made over caller bytes is freed. Runs with the core's
   lock held when an unregister drops the last hold: it must not call model or registry functions. */
typedef void (*pelora_model_release_cb_t)(void *user, void *data);
/* Receives a package file's bytes, valid only during the call; its result is handed back. */
typedef int (*pelora_model_file_cb_t)(void *user, const void *data, size_t size);

/* Loads a package file path, "folder://<folder>" or "moid://<64-hex object id>" into *model with
   one reference. 0, or -1 NULL argument, -7 not found, -8 unusable package or meta.json, -3 no
   memory. A failed "moid://" look-up stores NULL; other failures leave *model untouched. */
PELORA_API int pelora_model_load(const char *location, pelora_model_t **model);
/* Wraps caller bytes (not copied, never changed); release(user, data) runs when the record goes.
   0, or -1 bad argument, -3 no memory, -8 no usable meta.json (the caller keeps its bytes). */
PELORA_API int pelora_model_map_from_memory(void *data, size_t size,
                                            pelora_model_release_cb_t release, void *user,
                                            pelora_model_t **model);
/* One more reference; returns model (NULL for NULL). */
PELORA_API pelora_model_t *pelora_model_ref(pelora_model_t *model);
/* Drops one reference and sets *model to NULL; frees the record when nothing holds it any more.
   -2 for a NULL address or model, -4 when no reference is left to drop. */
PELORA_API int pelora_model_unload(pelora_model_t **model);

/* Lists the model under its object id and counts one registration; returns the id (inside the
   record). NULL without environment or model, or when another record holds that id already. */
PELORA_API const char *pelora_model_register(pelora_model_t *model);
/* Drops one registration of the model listed under the id; the entry goes with the last one.
   0, -1 NULL id, -4 no environment, -7 nothing listed under that exact id. */
PELORA_API int pelora_model_unregister(const char *oid);
/* As pelora_model_unregister, but drops every registration at once. */
PELORA_API int pelora_model_force_unregister(const char *oid);
/* Drops every registration of every listed model. */
PELORA_API void pelora_model_unregister_all(void);

/* The object id: 64 lowercase hex digits of the SHA-256 of the package bytes (of the path text
   for a folder), computed once; NULL for NULL. */
PELORA_API const char *pelora_model_oid(const pelora_model_t *model);
/* Copies a package file (a name such as "outer.tar|inner" reaches into a stored archive) into
   buffer, whose capacity *size gives; *size receives the file size. 0, -1 NULL argument, -3
   buffer too small (nothing copied), -7 absent, -8 unusable, -25 entry cannot be extracted. */
PELORA_API int pelora_model_get_file(const pelora_model_t *model, const char *name, void *buffer,
                                     size_t *size);
/* The size of a package file, 0 when it is absent or cannot be read. */
PELORA_API size_t pelora_model_file_size(const pelora_model_t *model, const char *name);
/* Reads a package file into a temporary buffer, calls callback(user, bytes, size) and wipes the
   bytes; returns the callback's result, or the read failure (-1 for a NULL argument). */
PELORA_API int pelora_model_run_cb_with_file(const pelora_model_t *model, const char *name,
                                             pelora_model_file_cb_t callback, void *user);
/* "model_type" of the package's meta.json (at most 126 characters); NULL for NULL. */
PELORA_API const char *pelora_model_type(const pelora_model_t *model);
/* major * 10000 + minor * 100 + patch from meta.json; -1 for NULL. */
PELORA_API int pelora_model_version(const pelora_model_t *model);

PELORA_END_DECLS

#endif
