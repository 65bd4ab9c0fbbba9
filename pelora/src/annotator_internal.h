// The annotator front end's handle and the request check that the front end and PELPI share.
#ifndef PELORA_SRC_ANNOTATOR_INTERNAL_H
#define PELORA_SRC_ANNOTATOR_INTERNAL_H

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_plugin.h"

// What the handle calls and names, and a hold on the annotator (plugin_handle.h).
struct pelora_annotator_t {
  const pelora_annotator_ops_t *ops;  // the annotator's table
  void *handle;                       // what its open returned
  pelora_plugin_hold_t *hold;         // on the annotator's plug-in
  char name[sizeof(pelora_plugin_t::name)];
};

namespace pelora {

// 0 when the request may go to the handle's plug-in; -1 for a request that breaks the PELPI
// rules, -2 for a NULL handle, -1000 when the plug-in has no process operation. On failure and
// with response given, *response receives a new error response that the caller owns (NULL when
// memory ran out).
int pelpi_validate_request(const pelora_annotator_t *handle, const pelon_t *request,
                           pelon_t **response);

}  // namespace pelora

#endif
