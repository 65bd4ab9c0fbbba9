// The plug-in file: identity exports and the record that hands the core the aspect operations.
#include "identity.h"
#include "plugin_record.h"
#include "trace_writer.h"

PELORA_DEFINE_IDENTITY(profiler)

namespace {

const pelora_aspect_ops_t g_ops = {profiler_startup, profiler_handle, profiler_terminate};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(profiler, PELORA_PLUGIN_ASPECT, profiler_install, profiler_uninstall,
                            &g_ops)
