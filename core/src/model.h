// The model record, shared by the model operations and the registry.
#ifndef PELORA_CORE_MODEL_H
#define PELORA_CORE_MODEL_H

#include <stdint.h>

#include <atomic>

#include "package.h"
#include "pelora/pelora_model.h"
#include "sha256.h"

struct pelora_model_t {
  void *data;  // package bytes; for a folder model a copy of the folder path text
  uint64_t size;
  volatile int32_t references;
  pelora_model_release_cb_t release;
  void *user;
  int32_t version;
  volatile int32_t registrations;
  char model_type[pelora::core::kModelTypeSize];
  char oid[pelora::core::kSha256HexSize];
  int32_t folder;
  // references + registrations: whoever drops it to zero frees the record, so an unload and an
  // unregister racing for the last hold never both free it.
  volatile int32_t holds;
  // 0 id not computed, 1 being written, 2 published (readers then see the whole text).
  std::atomic<int> oid_state;
};

namespace pelora::core {

// The object id text, computed on first use.
const char *model_oid(pelora_model_t *model);
// The id if already published, else "" (never computes).
const char *model_oid_if_known(const pelora_model_t *model);
// Drops one hold; the last one calls the release callback and frees the record.
void model_drop_hold(pelora_model_t *model);
void model_add_hold(pelora_model_t *model);

// The model registered under exactly this 64-digit id, with one more reference; NULL when none
// (or no environment).
pelora_model_t *registry_find_and_ref(const char *oid);

}  // namespace pelora::core

#endif
