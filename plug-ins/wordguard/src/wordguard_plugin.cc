// The plug-in shell: identity exports, the record, its instance token and the annotator table.
#include <string.h>

#include <exception>
#include <memory>
#include <new>

#include "identity.h"
#include "plugin_record.h"
#include "log.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_plugin.h"
#include "wordguard_class.h"

PELORA_DEFINE_IDENTITY_NOTICE(wordguard, WORDGUARD_NOTICE, WORDGUARD_BUILD_SYSTEM,
                              WORDGUARD_CONTACT)

namespace {

using wordguard::wordguard_class;

const char kConfigSchema[] = R"(
        {
            "type": "object",
            "properties": {
                "model": {
                    "type": "string"
                },
                "max_batch_size": {
                    "type": "number",
                    "minimum": 1
                }
            },
            "required": ["model"]
        }
)";
const char kEmptySchema[] = "\n        {}\n";

// Holds nothing: install needs some non-null address to hand back as the instance, and uninstall
// frees it. wordguard_open ignores the instance, so handles share no state through it.
struct token {};

// The nothrow form turns a failed allocation into a null instance instead of an exception leaving
// the plug-in.
void *wordguard_install(pelora_env_t *) { return new (std::nothrow) token; }

void wordguard_uninstall(void *instance) { delete static_cast<token *>(instance); }

void *wordguard_open(void *, const char *config) {
  if (!config) {
    // Printing a NULL text through %s is undefined; the line shows "(null)" in its place.
    wordguard::log_line(PELORA_LOG_ERR, __LINE__, "err %s param is %s!\n", "wordguard_open",
                        "(null)");
    return nullptr;
  }
  // No exception may cross into the core: running out of memory fails the open instead.
  std::unique_ptr<wordguard_class> handle;
  try {
    handle = std::make_unique<wordguard_class>();
    // Both failure codes of open become a null handle here. The unique_ptr sits outside the try
    // block, so the early returns also destroy a handle that was only partly opened.
    if (handle->open(config) != 0) return nullptr;
  } catch (const std::exception &) {
    return nullptr;
  }
  // Ownership passes to the caller as a bare pointer, and wordguard_close is what deletes it.
  return handle.release();
}

// There is nothing left to start, as a non-null handle is already fully opened by wordguard_open;
// the response is not written.
int wordguard_startup(void *handle, const pelon_t *, pelon_t **) {
  return handle ? 0 : PELORA_E_PLUGIN_INTERNAL;
}

int wordguard_process(void *handle, const pelon_t *request, pelon_t **response) {
  if (!handle) return PELORA_E_PLUGIN_INTERNAL;
  // The catch keeps the same rule as the open: a failed allocation during a request becomes a
  // status code.
  try {
    return static_cast<wordguard_class *>(handle)->process(request, response);
  } catch (const std::exception &) {
    return PELORA_E_PLUGIN_INTERNAL;
  }
}

int wordguard_terminate(void *handle, const pelon_t *, pelon_t **) {
  return handle ? 0 : PELORA_E_PLUGIN_INTERNAL;
}

void wordguard_close(void *handle) { delete static_cast<wordguard_class *>(handle); }

// The initialisers are positional, so their order must follow the field order of
// pelora_annotator_ops_t.
const pelora_annotator_ops_t kOps = {
    kConfigSchema,     kEmptySchema,  kEmptySchema,        wordguard_open,
    wordguard_startup, wordguard_process, wordguard_terminate, wordguard_close,
};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(wordguard, PELORA_PLUGIN_ANNOTATOR, wordguard_install,
                            wordguard_uninstall, &kOps)
