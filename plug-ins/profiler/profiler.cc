// The plug-in file: identity exports and the record that hands the core the aspect operations.
#include <stdio.h>
#include <string.h>

#include "identity.h"
#include "pelora/pelora_plugin.h"
#include "trace_writer.h"

PELORA_DEFINE_IDENTITY(profiler)

namespace {

const pelora_aspect_ops_t g_ops = {profiler_startup, profiler_handle, profiler_terminate};
pelora_plugin_t g_record;

}  // namespace

extern "C" PELORA_API pelora_plugin_t *register_plugin_profiler(void) {
  memset(&g_record, 0, sizeof g_record);
  snprintf(g_record.name, sizeof g_record.name, "%s", __plugin_name());
  g_record.type = PELORA_PLUGIN_ASPECT;
  g_record.version = profiler_version;
  g_record.revision = profiler_revision;
  g_record.install = profiler_install;
  g_record.uninstall = profiler_uninstall;
  g_record.ops = &g_ops;
  return &g_record;
}
