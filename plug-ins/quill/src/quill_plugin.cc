// The plug-in shell: identity exports, the record and the annotator table.
#include <string.h>

#include "identity.h"
#include "plugin_record.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_plugin.h"
#include "quill_annotator.h"

PELORA_DEFINE_IDENTITY_LABEL_BANNER(quill, "1.5.14")

namespace {

// There is no per-plugin state, so a non-null constant stands in for the instance. It points at no
// memory and must never be dereferenced.
void *quill_install(pelora_env_t *) { return reinterpret_cast<void *>(1); }
void quill_uninstall(void *) {}

const char kNoSchema[] = "";

// Filled by position, so the entries must keep the order of pelora_annotator_ops_t.
const pelora_annotator_ops_t kOps = {
    kNoSchema,           kNoSchema,           kNoSchema,
    quill::quill_open,   quill::quill_startup, quill::quill_process,
    quill::quill_terminate, quill::quill_close,
};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(quill, PELORA_PLUGIN_ANNOTATOR, quill_install, quill_uninstall, &kOps)
