// Front-end handles (networks, annotators) begin with the plug-in's record and the plug-in's own
// handle, in this order, and keep a hold on the plug-in after them: an unload meanwhile only
// unregisters the plug-in, and its code and record go with the last handle. A handle type has
// the members plugin and hold.
#ifndef PELORA_SRC_PLUGIN_HANDLE_H
#define PELORA_SRC_PLUGIN_HANDLE_H

#include <stdlib.h>

#include "pelora/pelora_plugin.h"

namespace pelora {

// A zeroed handle on the record that takes over the hold; NULL (the hold dropped) when memory
// runs out.
template <typename Handle>
Handle *plugin_handle_new(const pelora_plugin_t *record, pelora_plugin_hold_t *hold) {
  auto *h = static_cast<Handle *>(calloc(1, sizeof(Handle)));
  if (!h) {
    pelora_plugin_hold_free(&hold);
    return nullptr;
  }
  h->plugin = record;
  h->hold = hold;
  return h;
}

// After the handle's last call into the plug-in: its code may go now.
template <typename Handle>
void plugin_handle_free(Handle *h) {
  pelora_plugin_hold_free(&h->hold);
  free(h);
}

}  // namespace pelora

#endif
