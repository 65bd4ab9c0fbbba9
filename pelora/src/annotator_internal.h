// The annotator front end's handle and the request check that the front end and PELPI share.
#ifndef PELORA_SRC_ANNOTATOR_INTERNAL_H
#define PELORA_SRC_ANNOTATOR_INTERNAL_H

#include <stddef.h>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_plugin.h"

// The record and the plug-in's handle, as callers of the plug-in's table read them, then a hold
// that keeps both (plugin_handle.h).
struct pelora_annotator_t {
  const pelora_plugin_t *plugin;  // the annotator's record
  void *handle;                   // what its open returned
  pelora_plugin_hold_t *hold;     // on the annotator's plug-in
};

static_assert(offsetof(pelora_annotator_t, plugin) == 0 &&
                  offsetof(pelora_annotator_t, handle) == sizeof(void *),
              "pelora_annotator_t begins with the record and the plug-in's handle");

namespace pelora {

// The record's table, read as an annotator's; NULL without record or table.
inline const pelora_annotator_ops_t *annotator_ops(const pelora_plugin_t *record) {
  return record ? static_cast<const pelora_annotator_ops_t *>(record->ops) : nullptr;
}

// The table through the handle's record; NULL without handle, record or table.
inline const pelora_annotator_ops_t *annotator_ops(const pelora_annotator_t *h) {
  return h ? annotator_ops(h->plugin) : nullptr;
}

// 0 when the request may go to the handle's plug-in; -1 for a request that breaks the PELPI
// rules, -2 for a NULL handle, -1000 when the plug-in has no process operation. On failure and
// with response given, *response receives a new error response that the caller owns (NULL when
// memory ran out).
int pelpi_validate_request(const pelora_annotator_t *handle, const pelon_t *request,
                           pelon_t **response);

}  // namespace pelora

#endif
