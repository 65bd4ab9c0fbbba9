/*
 * Loads models from a file, a folder, memory or the registry and manages the life of their
 * records. The location prefix picks the route, and meta.json must be readable before a new record
 * is handed out. A record starts with one reference and one hold; each further reference adds to
 * both and each unload takes from both. The last hold to go calls the release callback and deletes
 * the record. Reads of packaged files all pass through package_read_file.
 */
#include "model.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "kit_log.h"
#include "env.h"
#include "pelora/pelora_env.h"

namespace pelora::core {

namespace {

constexpr char kFolderPrefix[] = "folder://";
constexpr char kMoidPrefix[] = "moid://";

// The core's release of bytes it read itself: wiped (when the record is known), then freed.
void package_release(void *user, void *data) {
  // user is the record itself, which load_folder and load_file enter once the load has succeeded.
  const auto *model = static_cast<const pelora_model_t *>(user);
  if (model) {
    wipe_and_free(data, static_cast<size_t>(model->size));
  } else {
    free(data);
  }
}

pelora_model_t *new_record(void *data, size_t size, bool folder) {
  // The parentheses zero the record, so oid_state starts at 0 and release at null. data is not
  // taken over on failure: the caller must still free it.
  auto *model = new (std::nothrow) pelora_model_t();
  if (!model) return nullptr;
  model->data = data;
  model->size = size;
  model->folder = folder ? 1 : 0;
  pelora_atomic_set(&model->references, 1);
  pelora_atomic_set(&model->holds, 1);
  return model;
}

int load_folder(const char *path, pelora_model_t **out) {
  KIT_LOG(PELORA_LOG_WRN, "Load model folder, only avaliable for debug & testing.\n");
  const size_t len = strlen(path);
  if (len == 0) return PELORA_E_INVALID_ARGUMENT;
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) return PELORA_E_OUT_OF_MEMORY;
  memcpy(copy, path, len + 1);
  // The record keeps its own copy of the path, because the caller's string may not live as long.
  // The stored size leaves out the terminator.
  pelora_model_t *model = new_record(copy, len, true);
  if (!model) {
    free(copy);
    return PELORA_E_OUT_OF_MEMORY;
  }
  model->release = package_release;
  if (read_model_meta(copy, len, true, &model->version, model->model_type) != PELORA_OK) {
    free(copy);
    delete model;
    return PELORA_E_MALFORMED_FILE;
  }
  model->user = model;
  *out = model;
  return PELORA_OK;
}

int load_file(const char *path, pelora_model_t **out) {
  void *bytes = nullptr;
  size_t size = 0;
  const char *why = nullptr;
  // With a null block and size 0, the reader allocates exactly the file's length.
  int rc = read_whole_file(path, &bytes, &size, &why);
  if (rc == PELORA_E_MALFORMED_FILE) KIT_LOG(PELORA_LOG_ERR, "Refused package %s: %s!\n", path, why);
  if (rc != PELORA_OK) return rc;
  pelora_model_t *model = nullptr;
  // user has to be null here, since the record does not exist yet; it is filled in below, before
  // the caller receives the model.
  rc = pelora_model_map_from_memory(bytes, size, package_release, nullptr, &model);
  if (rc != PELORA_OK) {
    // A failed mapping does not call release, so the bytes still belong to this function.
    wipe_and_free(bytes, size);
    return rc;
  }
  model->user = model;
  *out = model;
  return PELORA_OK;
}

}  // namespace

const char *model_oid(pelora_model_t *model) {
  if (model->oid_state.load(std::memory_order_acquire) == 2) return model->oid;
  // Hash outside any lock; concurrent first callers may both hash, one of them publishes.
  char hex[kSha256HexSize] = {};
  // For a folder model this hashes the path text, not the files, so the id stays the same when
  // their contents change.
  sha256_hex(model->data, static_cast<size_t>(model->size), hex);
  int expected = 0;
  // Only the thread that moves 0 to 1 writes the id. The others drop their own hash and wait for
  // 2, because the returned pointer must refer to the text in the record, not to the local array.
  if (model->oid_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    memcpy(model->oid, hex, sizeof hex);
    model->oid_state.store(2, std::memory_order_release);
  } else {
    while (model->oid_state.load(std::memory_order_acquire) != 2) sched_yield();
  }
  return model->oid;
}

const char *model_oid_if_known(const pelora_model_t *model) {
  return model->oid_state.load(std::memory_order_acquire) == 2 ? model->oid : "";
}

// The record must already be held when this is called: once the count has reached zero, it is
// being freed.
void model_add_hold(pelora_model_t *model) { pelora_atomic_inc(&model->holds); }

void model_drop_hold(pelora_model_t *model) {
  // The decrement returns the count before the drop, so 1 means this call removed the last hold.
  if (pelora_atomic_dec(&model->holds) != 1) return;
  // Release comes before the delete because package_release still reads the size from the record.
  if (model->release) model->release(model->user, model->data);
  delete model;
}

}  // namespace pelora::core

using namespace pelora::core;

extern "C" {

PELORA_API int pelora_model_load(const char *location, pelora_model_t **model) {
  if (!location || !model) return PELORA_E_INVALID_ARGUMENT;
  if (strncmp(location, kFolderPrefix, sizeof kFolderPrefix - 1) == 0)
    return load_folder(location + sizeof kFolderPrefix - 1, model);
  if (strncmp(location, kMoidPrefix, sizeof kMoidPrefix - 1) == 0) {
    // Nothing is loaded here: the caller gets one more reference to the registered record and
    // gives it back with an unload.
    pelora_model_t *found = registry_find_and_ref(location + sizeof kMoidPrefix - 1);
    *model = found;
    return found ? PELORA_OK : PELORA_E_FILE_NOT_FOUND;
  }
  return load_file(location, model);
}

PELORA_API int pelora_model_map_from_memory(void *data, size_t size,
                                            pelora_model_release_cb_t release, void *user,
                                            pelora_model_t **model) {
  // The data is not copied, so it must stay valid until release runs. With a null release, freeing
  // it remains the caller's task.
  if (!data || size == 0 || !model) return PELORA_E_INVALID_ARGUMENT;
  pelora_model_t *record = new_record(data, size, false);
  if (!record) return PELORA_E_OUT_OF_MEMORY;
  if (read_model_meta(data, size, false, &record->version, record->model_type) != PELORA_OK) {
    delete record;
    return PELORA_E_MALFORMED_FILE;
  }
  record->release = release;
  record->user = user;
  *model = record;
  return PELORA_OK;
}

PELORA_API pelora_model_t *pelora_model_ref(pelora_model_t *model) {
  if (!model) return nullptr;
  // The caller must make sure a reference or registration keeps the model alive during this call.
  pelora_atomic_inc(&model->references);
  model_add_hold(model);
  return model;
}

PELORA_API int pelora_model_unload(pelora_model_t **model) {
  if (!model || !*model) return PELORA_E_INVALID_HANDLE;
  pelora_model_t *m = *model;
  // Never below zero, even when two unloads of one last reference race.
  int32_t seen = pelora_atomic_get(&m->references);
  // A failed exchange puts the current count into seen, so the zero check runs again before each
  // retry. With one reference, one registration and two unloads racing, one swaps 1 for 0 and the
  // other then sees 0 and fails.
  do {
    if (seen <= 0) {
      KIT_LOG(PELORA_LOG_WRN, "Ingore unloading model [%s]: disordered reference count!\n",
               model_oid_if_known(m));
      return PELORA_E_FAIL;
    }
  } while (!__atomic_compare_exchange_n(&m->references, &seen, seen - 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST));
  *model = nullptr;
  // The record lives on if registrations still hold it; otherwise m is invalid after this line.
  model_drop_hold(m);
  return PELORA_OK;
}

PELORA_API const char *pelora_model_oid(const pelora_model_t *model) {
  return model ? model_oid(const_cast<pelora_model_t *>(model)) : nullptr;
}

PELORA_API int pelora_model_get_file(const pelora_model_t *model, const char *name, void *buffer,
                                     size_t *size) {
  if (!model || !name || !buffer || !size) return PELORA_E_INVALID_ARGUMENT;
  return package_read_file(model->data, static_cast<size_t>(model->size), model->folder != 0,
                           name, &buffer, size);
}

PELORA_API size_t pelora_model_file_size(const pelora_model_t *model, const char *name) {
  if (!model || !name) return 0;
  // Folders answer a size query with PELORA_OK, so both codes count as success below. A missing
  // file gives 0.
  size_t size = 0;
  int rc = package_read_file(model->data, static_cast<size_t>(model->size), model->folder != 0,
                             name, nullptr, &size);
  // Archives answer a size query with -3 and the size.
  return (rc == PELORA_OK || rc == PELORA_E_OUT_OF_MEMORY) ? size : 0;
}

PELORA_API int pelora_model_run_cb_with_file(const pelora_model_t *model, const char *name,
                                             pelora_model_file_cb_t callback, void *user) {
  if (!model || !name || !callback) return PELORA_E_INVALID_ARGUMENT;
  void *bytes = nullptr;
  size_t size = 0;
  int rc = package_read_file(model->data, static_cast<size_t>(model->size), model->folder != 0,
                             name, &bytes, &size);
  if (rc != PELORA_OK) return rc;
  // The bytes are wiped and freed right after the callback, which must copy whatever it wants to
  // keep. Its result is returned unchanged.
  rc = callback(user, bytes, size);
  wipe_and_free(bytes, size);
  return rc;
}

PELORA_API const char *pelora_model_type(const pelora_model_t *model) {
  return model ? model->model_type : nullptr;
}

PELORA_API int pelora_model_version(const pelora_model_t *model) {
  // Version 1.2.3 is stored as 10203. Loaded versions are not negative, so -1 stands only for a
  // null model.
  return model ? model->version : -1;
}

}  // extern "C"
