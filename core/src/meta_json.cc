// meta.json of a model package: its version and model type.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kit_log.h"
#include "package.h"
#include "pelon_tree.h"
#include "pelora/pelon.h"

namespace pelora::core {

namespace {

constexpr char kMetaName[] = "meta.json";

enum class Part { kOk, kMalformed, kOutOfRange };

// A version part: a number whose value, truncated toward zero, lies in 0..99.
Part version_part(const pelon_t *version, const char *name, int *value) {
  const pelon_t *item = pelon_get_object_item_case_insensitive(version, name);
  if (!pelon_is_double(item)) return Part::kMalformed;
  const double v = trunc(pelon_get_double(item));
  if (!(v >= 0 && v <= 99)) return Part::kOutOfRange;  // NaN fails too
  *value = static_cast<int>(v);
  return Part::kOk;
}

// Members are looked up ignoring ASCII case; the first failing check is the only one reported.
int interpret(const pelon_t *doc, int *version, char model_type[kModelTypeSize]) {
  const pelon_t *v = pelon_is_object(doc) ? pelon_get_object_item_case_insensitive(doc, "version")
                                          : nullptr;
  int parts[3] = {0, 0, 0};
  const char *names[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    Part p = pelon_is_object(v) ? version_part(v, names[i], &parts[i]) : Part::kMalformed;
    if (p == Part::kMalformed) {
      KIT_LOG(PELORA_LOG_ERR, "Malformed meta.json!\n");
      return PELORA_E_MALFORMED_FILE;
    }
    if (p == Part::kOutOfRange) {
      KIT_LOG(PELORA_LOG_ERR,
               "Invalid model version!\nVersion should be like major.minor.patch, each part of "
               "version should in range of [0, 99].\n");
      return PELORA_E_MALFORMED_FILE;
    }
  }
  const pelon_t *type = pelon_get_object_item_case_insensitive(doc, "model_type");
  const char *text = pelon_is_string(type) ? pelon_get_string(type) : nullptr;
  if (!text) {
    KIT_LOG(PELORA_LOG_ERR, "Malformed meta.json!\n");
    return PELORA_E_MALFORMED_FILE;
  }
  const size_t len = strnlen(text, kModelTypeMaxChars);
  memcpy(model_type, text, len);
  model_type[len] = '\0';
  *version = parts[0] * 10000 + parts[1] * 100 + parts[2];
  return PELORA_OK;
}

}  // namespace

int read_model_meta(const void *data, size_t size, bool folder, int *version,
                    char model_type[kModelTypeSize]) {
  size_t length = 0;
  int rc = package_read_file(data, size, folder, kMetaName, nullptr, &length);
  if (length == 0) {
    // The readers have said why they refused the package; what is left is told here.
    if (rc == PELORA_E_FILE_NOT_FOUND && !folder) {
      KIT_LOG(PELORA_LOG_ERR, "Not found %s in model!\n", kMetaName);
    } else if (rc == PELORA_E_OUT_OF_MEMORY) {
      KIT_LOG(PELORA_LOG_ERR, "Refused %s: it is empty!\n", kMetaName);
    }
    return PELORA_E_MALFORMED_FILE;
  }
  char *text = static_cast<char *>(malloc(length + 1));
  if (!text) {
    KIT_LOG(PELORA_LOG_ERR, "Can not load %s!\n", kMetaName);
    return PELORA_E_MALFORMED_FILE;
  }
  void *buffer = text;
  size_t got = length;
  rc = package_read_file(data, size, folder, kMetaName, &buffer, &got);
  if (rc != PELORA_OK) {
    if (rc == PELORA_E_FILE_NOT_FOUND) KIT_LOG(PELORA_LOG_ERR, "Not found %s in model!\n", kMetaName);
    free(text);
    return PELORA_E_MALFORMED_FILE;
  }
  text[got] = '\0';
  // The shallow parse never turns tagged objects into extension items: meta.json can hold no
  // kit objects, whatever an extension registry knows.
  pelon_t *doc = pelon_parse_shallow(text);
  rc = interpret(doc, version, model_type);
  pelon_shallow_delete(&doc);
  free(text);
  return rc;
}

}  // namespace pelora::core
