// Front-end handles (networks, annotators) keep what they call and name, and a hold on their
// plug-in: an unload meanwhile only unregisters the plug-in, and its code goes with the last
// handle. A handle type has the members ops, hold and name.
#ifndef PELORA_SRC_PLUGIN_HANDLE_H
#define PELORA_SRC_PLUGIN_HANDLE_H

#include <stdio.h>
#include <stdlib.h>

#include "pelora/pelora_plugin.h"

namespace pelora {

// A zeroed handle that takes over the hold; NULL (the hold dropped) when memory runs out.
template <typename Handle, typename Ops>
Handle *plugin_handle_new(const pelora_plugin_t *record, const Ops *ops,
                          pelora_plugin_hold_t *hold) {
  auto *h = static_cast<Handle *>(calloc(1, sizeof(Handle)));
  if (!h) {
    pelora_plugin_hold_free(&hold);
    return nullptr;
  }
  h->ops = ops;
  h->hold = hold;
  snprintf(h->name, sizeof h->name, "%s", record->name);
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
