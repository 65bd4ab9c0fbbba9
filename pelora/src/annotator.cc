// Annotator front end: routes PELPI requests into annotator plug-ins, answers invalid ones itself
// and raises pointcuts around open, single-request process and close.
#include <stdint.h>
#include <stdlib.h>

#include "annotator_internal.h"
#include "pelon_tree.h"
#include "plugin_handle.h"
#include "pelora/pelora_aspect.h"
#include "kit_log.h"

namespace {

const char kIgnoreResponse[] =
    "[%s] Ignore PELPI response that not contains 'id' field. Refer to PELPI.\n";

// The table of the named annotator, loading it when needed; NULL when it is none. With a hold
// address, *hold keeps the plug-in (NULL when the table is NULL).
const pelora_annotator_ops_t *find_annotator(const char *name, pelora_plugin_t **record,
                                             void **instance, pelora_plugin_hold_t **hold) {
  // Kept in a local until the table is accepted, so a caller's hold is never set for a plug-in of
  // another type.
  pelora_plugin_hold_t *held = nullptr;
  pelora_plugin_t *r = hold ? pelora_plugin_find_held(name, instance, &held)
                            : pelora_plugin_find_if_not_exist_try_load(name, instance);
  // The type is checked before the cast inside annotator_ops, because a record of another type
  // carries a different table.
  const pelora_annotator_ops_t *ops =
      r && r->type == PELORA_PLUGIN_ANNOTATOR ? pelora::annotator_ops(r) : nullptr;
  if (!ops) {
    pelora_plugin_hold_free(&held);
    return nullptr;
  }
  if (record) *record = r;
  if (hold) *hold = held;
  return ops;
}

void pointcut(char phase, const pelora_annotator_t *h, const char *operation) {
  // The handle's address goes along as a number, so the 'B' and 'E' events of one call carry the
  // same value.
  pelora_pointcut(phase, 't', h->plugin->name,
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)), operation);
}


// Stores doc through out, or deletes it when there is no out.
void hand_over(pelon_t *doc, pelon_t **out) {
  if (out) {
    *out = doc;
  } else {
    pelon_deep_delete(&doc);
  }
}

bool has_id(const pelon_t *response) { return pelon_get_object_item(response, "id") != nullptr; }

int process_single(pelora_annotator_t *h, const pelon_t *request, pelon_t **response) {
  pelon_t *error = nullptr;
  // Every failure code of the check becomes PELORA_E_INVALID_ARGUMENT here; the detail reaches the
  // caller only through the error document. Passing the check also means the handle and its
  // process slot exist, which is why the call below tests neither.
  if (pelora::pelpi_validate_request(h, request, &error) != 0) {
    hand_over(error, response);
    return PELORA_E_INVALID_ARGUMENT;
  }
  pointcut('B', h, "process");
  pelon_t *out = nullptr;
  int status = pelora::annotator_ops(h)->process(h->handle, request, &out);
  pointcut('E', h, "process");
  // Dropping the response does not change the result: the plug-in's status is still returned.
  // hand_over reads out afterwards, so this relies on pelon_deep_delete clearing it.
  if (!has_id(out)) {
    KIT_LOG(PELORA_LOG_INF, kIgnoreResponse, "annotator_process");
    pelon_deep_delete(&out);
  }
  hand_over(out, response);
  return status;
}

// Appends one of the plug-in's batch responses to results, or drops it without "id".
void take_batch_response(pelon_t *results, pelon_t *item) {
  // On success results owns the item; in every other case it is deleted below.
  if (has_id(item) && pelon_add_item_to_array(results, item)) return;
  if (!has_id(item)) KIT_LOG(PELORA_LOG_INF, kIgnoreResponse, "annotator_process_batch");
  pelon_deep_delete(&item);
}

// Validates each element by itself, sends the accepted ones to the plug-in in one call and merges
// its answers behind the errors. For [bad1, good, bad2] the results are error1, error2, then the
// answer to good, so callers must match by id and not by position.
int process_batch(pelora_annotator_t *h, const pelon_t *request, pelon_t **response) {
  pelon_t *valid = pelon_create_array();
  pelon_t *results = pelon_create_array();
  bool ok = valid && results;
  // The valid elements go to the plug-in as references: the caller's request stays untouched.
  for (const pelon_t *e = pelon_child(request); ok && e; e = pelon_next(e)) {
    pelon_t *error = nullptr;
    if (pelora::pelpi_validate_request(h, e, &error) == 0) {
      // A failed append ends the loop through ok, and the whole batch fails before the plug-in is
      // called.
      ok = pelon_add_item_reference_to_array(valid, e) != 0;
    } else if (error && !pelon_add_item_to_array(results, error)) {
      // An error that cannot be appended costs only that element its answer; the batch goes on.
      pelon_deep_delete(&error);
    }
  }
  if (!ok) {
    pelon_deep_delete(&valid);
    pelon_deep_delete(&results);
    return PELORA_E_OUT_OF_MEMORY;
  }
  // Nothing passed the check, so the plug-in is not called. A NULL handle also ends here, since
  // validation refuses every element, and the table is therefore never read through it below.
  if (!pelon_child(valid)) {
    pelon_deep_delete(&valid);
    if (pelon_child(results)) {
      hand_over(results, response);
    } else {
      pelon_deep_delete(&results);
    }
    return PELORA_E_INVALID_ARGUMENT;
  }
  pelon_t *out = nullptr;
  pelora::annotator_ops(h)->process(h->handle, valid, &out);  // its status is not the batch's
  pelon_deep_delete(&valid);
  if (pelon_is_array(out)) {
    while (pelon_t *item = pelon_detach_from_array(out, 0)) take_batch_response(results, item);
    // Detaching index 0 repeatedly kept the plug-in's order and left this array empty, so no
    // response is deleted with it.
    pelon_deep_delete(&out);
  } else if (out) {
    // A single document instead of a list counts as a list of one.
    take_batch_response(results, out);
  }
  // Without any response the caller gets NULL instead of an empty array, still with PELORA_OK.
  if (!pelon_child(results)) pelon_deep_delete(&results);
  hand_over(results, response);
  return PELORA_OK;
}

using SlotFn = int (*)(void *, const pelon_t *, pelon_t **);

// The member pointer picks the operation, so startup and terminate share these checks. Input is
// passed on without PELPI validation, and no pointcut is raised.
int call_slot(pelora_annotator_t *h, SlotFn pelora_annotator_ops_t::*slot, const pelon_t *input,
              pelon_t **result) {
  if (!h) return PELORA_E_INVALID_ARGUMENT;
  const pelora_annotator_ops_t *ops = pelora::annotator_ops(h);
  if (!ops || !(ops->*slot)) return PELORA_E_NOT_SUPPORTED;
  return (ops->*slot)(h->handle, input, result);
}

// The lookup may load the plug-in. The string returned is the table's own pointer, not a copy, so
// callers must not free it.
const char *schema(const char *name, const char *pelora_annotator_ops_t::*slot) {
  const pelora_annotator_ops_t *ops = find_annotator(name, nullptr, nullptr, nullptr);
  return ops ? ops->*slot : nullptr;
}

}  // namespace

extern "C" {

PELORA_API pelora_annotator_t *pelora_annotator_open(const char *name, const char *config) {
  pelora_plugin_t *record = nullptr;
  void *instance = nullptr;
  pelora_plugin_hold_t *hold = nullptr;
  const pelora_annotator_ops_t *ops = find_annotator(name, &record, &instance, &hold);
  if (!ops || !ops->open) {
    pelora_plugin_hold_free(&hold);
    return nullptr;
  }
  // The handle is made before the plug-in's open runs because the pointcuts need its address and
  // record.
  auto *h = pelora::plugin_handle_new<pelora_annotator_t>(record, hold);
  if (!h) return nullptr;
  pointcut('B', h, "open");
  h->handle = ops->open(instance, config);
  pointcut('E', h, "open");
  // A failed open releases the handle directly; the plug-in's close is not called, as there is
  // nothing it opened.
  if (!h->handle) {
    pelora::plugin_handle_free(h);
    return nullptr;
  }
  return h;
}

PELORA_API int pelora_annotator_process(pelora_annotator_t *handle, const pelon_t *request,
                                        pelon_t **response) {
  // An empty array takes the single path, where validation decides on it as one request.
  if (pelon_is_array(request) && pelon_child(request)) {
    return process_batch(handle, request, response);
  }
  return process_single(handle, request, response);
}

PELORA_API void pelora_annotator_close(pelora_annotator_t **handle) {
  if (!handle || !*handle) return;
  pelora_annotator_t *h = *handle;
  const pelora_annotator_ops_t *ops = pelora::annotator_ops(h);
  // close is optional in the table; without it the handle is still released, just with no
  // pointcuts.
  if (ops && ops->close) {
    pointcut('B', h, "close");
    ops->close(h->handle);
    pointcut('E', h, "close");
  }
  *handle = nullptr;
  // Comes last because the handle's hold keeps the plug-in whose close has just run.
  pelora::plugin_handle_free(h);
}

PELORA_API int pelora_annotator_startup(pelora_annotator_t *handle, const pelon_t *input,
                                        pelon_t **result) {
  return call_slot(handle, &pelora_annotator_ops_t::startup, input, result);
}

PELORA_API int pelora_annotator_terminate(pelora_annotator_t *handle, const pelon_t *input,
                                          pelon_t **result) {
  return call_slot(handle, &pelora_annotator_ops_t::terminate, input, result);
}

PELORA_API const char *pelora_annotator_get_config_schema(const char *name) {
  return schema(name, &pelora_annotator_ops_t::config_schema);
}

// NULL means either that no annotator has this name or that its table has no such schema; the two
// look the same to callers.
PELORA_API const char *pelora_annotator_get_params_schema(const char *name) {
  return schema(name, &pelora_annotator_ops_t::params_schema);
}

PELORA_API const char *pelora_annotator_get_result_schema(const char *name) {
  return schema(name, &pelora_annotator_ops_t::result_schema);
}

}  // extern "C"
