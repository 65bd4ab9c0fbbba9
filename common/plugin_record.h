// register_plugin_<name> of a plug-in: each call clears the record, names it (at most 127
// characters), fills the slots and returns its address. The version and revision slots are the
// <name>_version and <name>_revision identity exports (common/identity.h). Use once per plug-in,
// at namespace scope of a C++ source.
#ifndef PELORA_COMMON_PLUGIN_RECORD_H
#define PELORA_COMMON_PLUGIN_RECORD_H

#include <string.h>

#include "pelora/pelora_plugin.h"

#define PELORA_DEFINE_PLUGIN_RECORD(plugin, record_type, install_fn, uninstall_fn, ops_address) \
  namespace {                                                                                \
  pelora_plugin_t plugin##_plugin_record;                                                      \
  }                                                                                          \
  extern "C" PELORA_API pelora_plugin_t *register_plugin_##plugin(void) {                      \
    pelora_plugin_t &r = plugin##_plugin_record;                                               \
    memset(&r, 0, sizeof r);                                                                 \
    strncpy(r.name, #plugin, sizeof r.name - 1);                                               \
    r.type = record_type;                                                                    \
    r.version = plugin##_version;                                                              \
    r.revision = plugin##_revision;                                                            \
    r.install = install_fn;                                                                  \
    r.uninstall = uninstall_fn;                                                              \
    r.ops = ops_address;                                                                     \
    return &r;                                                                               \
  }

#endif
