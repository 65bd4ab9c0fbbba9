// A stand-in for the tansy annotator, registered under that name, for wordguard's tests. Every
// call logs with the tag "stub_tansy":
//   "open <config>", "file <path> <mode in octal> <size>" (the model file as open saw it),
//   "process <request, compact>", "close".
// Open loads the configuration's "model" as a package (NULL when it is none) and reads its entry
// "behaviour": "score <x>" answers every request with tansy_score x, "fail <n>" returns status n,
// "none" answers without tansy_score.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "identity.h"
#include "plugin_record.h"
#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_plugin.h"

#define STUB_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "stub_tansy", __VA_ARGS__)

PELORA_DEFINE_IDENTITY(tansy)

namespace {

struct Handle {
  std::string behaviour;
};

int g_instance;

void *stub_install(pelora_env_t *) { return &g_instance; }
void stub_uninstall(void *) {}

std::string compact(const pelon_t *doc) {
  char *text = pelon_print(doc, 0);
  std::string out = text ? text : "(unprintable)";
  pelon_free_string(&text);
  return out;
}

void *stub_open(void *, const char *config) {
  STUB_LOG("open %s\n", config ? config : "(null)");
  pelon_t *doc = pelon_parse(config ? config : "");
  const char *path = pelon_get_string(pelon_get_object_item(doc, "model"));
  std::string location = path ? path : "";
  pelon_deep_delete(&doc);
  struct stat st;
  if (stat(location.c_str(), &st) == 0)
    STUB_LOG("file %s %o %lld\n", location.c_str(), static_cast<unsigned>(st.st_mode & 07777),
             static_cast<long long>(st.st_size));
  pelora_model_t *model = nullptr;
  if (pelora_model_load(location.c_str(), &model) != 0 || !model) return nullptr;
  std::string behaviour(64, '\0');
  size_t size = behaviour.size();
  if (pelora_model_get_file(model, "behaviour", &behaviour[0], &size) != 0) size = 0;
  behaviour.resize(size);
  pelora_model_unload(&model);
  return new Handle{behaviour};
}

int stub_process(void *handle, const pelon_t *request, pelon_t **response) {
  STUB_LOG("process %s\n", compact(request).c_str());
  const std::string &behaviour = static_cast<Handle *>(handle)->behaviour;
  if (behaviour.compare(0, 5, "fail ") == 0) return atoi(behaviour.c_str() + 5);
  pelon_t *out = pelon_duplicate(request, 1);
  if (behaviour.compare(0, 6, "score ") == 0) {
    pelon_t *line = pelon_get_array_item(
        pelon_get_object_item(pelon_get_array_item(pelon_get_object_item(out, "targets"), 0),
                              "textline"),
        0);
    pelon_add_item_to_object(line, "tansy_score", pelon_create_double(atof(behaviour.c_str() + 6)));
  }
  *response = out;
  return 0;
}

void stub_close(void *handle) {
  STUB_LOG("close\n");
  delete static_cast<Handle *>(handle);
}

const pelora_annotator_ops_t kOps = {nullptr,      nullptr, nullptr, stub_open,
                                     nullptr,      stub_process, nullptr, stub_close};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(tansy, PELORA_PLUGIN_ANNOTATOR, stub_install, stub_uninstall, &kOps)
