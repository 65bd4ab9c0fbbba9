// What every test plug-in source shares: the name given by the build as an identifier, the
// identity exports for it, the register export and the record's version texts.
#ifndef PELORA_CORE_TESTS_PLUGINS_TEST_PLUGIN_NAMING_H
#define PELORA_CORE_TESTS_PLUGINS_TEST_PLUGIN_NAMING_H

#include "identity.h"
#include "pelora/pelora_plugin.h"

#define TPN_STR2(x) #x
#define TPN_STR(x) TPN_STR2(x)
#define TPN_CAT2(a, b) a##b
#define TPN_CAT(a, b) TPN_CAT2(a, b)
// Expands the name before the identity macro pastes it.
#define TPN_IDENTITY(n) PELORA_DEFINE_IDENTITY(n)
// register_plugin_<n>, returning the address of record.
#define TPN_REGISTER(n, record) \
  extern "C" PELORA_API pelora_plugin_t *TPN_CAT(register_plugin_, n)(void) { return &(record); }

namespace tpn {
inline const char *version() { return "0.0.1"; }
inline const char *revision() { return "test-revision"; }
}  // namespace tpn

#endif
