/*
 * Pelora::Annotator, Pelora::LoadPlugin and Pelora::ModelRef: a header-only C++ layer over the
 * flat annotator, plug-in and model functions, for plug-ins that drive a nested annotator and for
 * programs. Pelora::PelonDoc and Pelora::PelonRef are the pelon::Document and pelon::Node of
 * pelon_document.h.
 *
 * An Annotator ties a handle to its name and to the status of its last call; copies share the
 * handle, and the last one to go closes it. Nothing here throws on a failed call: failures show
 * in the status, a NULL handle, an empty document or an empty model.
 */
#ifndef PELORA_PELORA_WRAPPER_H
#define PELORA_PELORA_WRAPPER_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

// The whole C interface, so that a program of this layer (pelora_init, pelon_print, the log)
// needs this one include.
#include "pelora.h"
#include "pelora/pelon_document.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_plugin.h"

namespace Pelora {

using PelonDoc = pelon::Document;
using PelonRef = pelon::Node;

class Annotator {
 public:
  // The wrapper's own status for an open that gave no handle.
  static constexpr int32_t kNotOpened = 75;

  Annotator(const std::string &name, const std::string &config)
      : handle_(pelora_annotator_open(name.c_str(), config.c_str()), &Close),
        name_(name),
        status_(handle_ ? 0 : kNotOpened) {}
  Annotator(const Annotator &) = default;
  Annotator &operator=(const Annotator &) = default;
  Annotator(Annotator &&o) noexcept
      : handle_(std::move(o.handle_)), name_(std::move(o.name_)), status_(o.status_) {}
  Annotator &operator=(Annotator &&o) noexcept {
    if (this != &o) {
      handle_ = std::move(o.handle_);
      name_ = std::move(o.name_);
      status_ = o.status_;
    }
    return *this;
  }

  // The response belongs to the returned document; it is empty when the call produced none.
  PelonDoc Process(const pelon_t *request) {
    pelon_t *response = nullptr;
    status_ = pelora_annotator_process(handle_.get(), request, &response);
    return PelonDoc(response);
  }
  PelonDoc Process(const PelonDoc &request) { return Process(request.Item()); }

  std::string Version() const { return Text(pelora_plugin_version(name_.c_str())); }
  std::string Revision() const { return Text(pelora_plugin_revision(name_.c_str())); }

  pelora_annotator_t *Handle() const { return handle_.get(); }
  const std::string &Name() const { return name_; }
  int32_t Status() const { return status_; }

 private:
  // Runs for a NULL handle as well, where it does nothing.
  static void Close(pelora_annotator_t *handle) { pelora_annotator_close(&handle); }
  static std::string Text(const char *s) { return s ? std::string(s) : std::string(); }

  std::shared_ptr<pelora_annotator_t> handle_;
  std::string name_;
  int32_t status_;
};

// Loads the plug-in file and returns the record registered under the name it gave; NULL when
// the file did not load or its record is not registered.
inline pelora_plugin_t *LoadPlugin(const std::string &path, const std::string &second) {
  const pelora_plugin_t *loaded = pelora_plugin_load(path.c_str(), second.c_str());
  // The record's first field is its name, zero-terminated within its 128 bytes.
  const std::string name =
      loaded ? std::string(loaded->name, strnlen(loaded->name, sizeof loaded->name)) : std::string();
  return pelora_plugin_find(name.c_str(), nullptr);
}

// A model package shared by its copies; the last one unloads it.
class ModelRef {
 public:
  ModelRef() = default;
  // Empty when the package cannot be loaded.
  explicit ModelRef(const std::string &location) {
    pelora_model_t *model = nullptr;
    if (pelora_model_load(location.c_str(), &model) == 0 && model)
      model_.reset(model, &Unload);
  }

  explicit operator bool() const { return model_ != nullptr; }
  pelora_model_t *Get() const { return model_.get(); }

  // The entry's bytes as they stand; the empty text when the entry is absent, empty or
  // unreadable.
  std::string ReadFile(const std::string &entry) const {
    if (!model_) return std::string();
    size_t size = pelora_model_file_size(model_.get(), entry.c_str());
    if (size == 0) return std::string();
    std::string bytes(size, '\0');
    if (pelora_model_get_file(model_.get(), entry.c_str(), &bytes[0], &size) != 0)
      return std::string();
    bytes.resize(size);
    return bytes;
  }

 private:
  static void Unload(pelora_model_t *model) { pelora_model_unload(&model); }

  std::shared_ptr<pelora_model_t> model_;
};

}  // namespace Pelora

#endif
