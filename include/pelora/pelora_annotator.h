/* Annotator front end.
 *
 * Annotators are plug-ins of type PELORA_PLUGIN_ANNOTATOR whose record designates a
 * pelora_annotator_ops_t. The front end loads them by name, checks every request against the
 * PELPI rules (pelpi.h) before the plug-in sees it, answers invalid requests itself with an error
 * response, drops responses without "id", and raises pointcuts ('B' before, 'E' after, kind
 * 't', the handle's address as object) around open, single-request process and close. */
#ifndef PELORA_ANNOTATOR_H
#define PELORA_ANNOTATOR_H

#include "pelora/pelon.h"
#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* The table of an annotator plug-in. Function slots may be NULL. Documents that a plug-in hands
   back through a result or response address belong to the caller. */
typedef struct pelora_annotator_ops_t {
  const char *config_schema; /* schema text of open's configuration, or NULL */
  const char *params_schema; /* schema text of the request parameters, or NULL */
  const char *result_schema; /* schema text of the results, or NULL */
  /* instance: what the record's install returned. Returns the plug-in's handle, NULL on failure. */
  void *(*open)(void *instance, const char *config);
  int (*startup)(void *handle, const pelon_t *input, pelon_t **result);
  /* request: one request Object, or (batch form) an Array of them; *response starts NULL. */
  int (*process)(void *handle, const pelon_t *request, pelon_t **response);
  int (*terminate)(void *handle, const pelon_t *input, pelon_t **result);
  void (*close)(void *handle);
} pelora_annotator_ops_t;

PELORA_STATIC_ASSERT(sizeof(pelora_annotator_ops_t) == 64, "pelora_annotator_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_annotator_ops_t, open) == 24, "pelora_annotator_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_annotator_ops_t, process) == 40,
                     "pelora_annotator_ops_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_annotator_ops_t, close) == 56, "pelora_annotator_ops_t layout");

/* The front end's handle. It begins with the plug-in record pointer (const pelora_plugin_t *)
   and the plug-in's own handle (void *, what the table's open returned), in this order; what the
   front end keeps besides follows them. */
typedef struct pelora_annotator_t pelora_annotator_t;

/* Finds or loads the plug-in "<name>.plp", which must be an annotator with open, and opens it with
   config. NULL on any failure. */
PELORA_API pelora_annotator_t *pelora_annotator_open(const char *name, const char *config);
/* request: an Object (single), or a non-empty Array of them (batch); anything else takes the
   single path and fails its check. response may be NULL (the response is then deleted).
   Single: -1 with an error response when the request or handle is invalid, else the plug-in's
   status, with its response or NULL when the response carries no "id".
   Batch: the plug-in is called once with the valid elements; *response receives an Array with
   the error responses of the invalid elements first, then the plug-in's responses that carry
   "id", or NULL when none is left; 0, or -1 when no element was valid. */
PELORA_API int pelora_annotator_process(pelora_annotator_t *handle, const pelon_t *request,
                                        pelon_t **response);
/* Calls the plug-in's close (when it has one), frees the handle and sets *handle to NULL. */
PELORA_API void pelora_annotator_close(pelora_annotator_t **handle);
/* The plug-in's startup / terminate status; -1 for a NULL handle, -1000 without the slot. */
PELORA_API int pelora_annotator_startup(pelora_annotator_t *handle, const pelon_t *input,
                                        pelon_t **result);
PELORA_API int pelora_annotator_terminate(pelora_annotator_t *handle, const pelon_t *input,
                                          pelon_t **result);
/* Slot 0, 1 or 2 of the named annotator's table; NULL when the plug-in cannot be found or loaded,
   is not an annotator, or the slot is NULL. */
PELORA_API const char *pelora_annotator_get_config_schema(const char *name);
PELORA_API const char *pelora_annotator_get_params_schema(const char *name);
PELORA_API const char *pelora_annotator_get_result_schema(const char *name);

PELORA_END_DECLS

#endif
