// A read-only view of a whole file.
#ifndef YEW_NEURON_RUNTIME_FILE_MAPPING_H
#define YEW_NEURON_RUNTIME_FILE_MAPPING_H

#include <stdint.h>

namespace yew::neuron::runtime {

class FileMapping {
 public:
  static constexpr int32_t kReadOnly = 4;  // the only mode there is

  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping &) = delete;
  FileMapping &operator=(const FileMapping &) = delete;

  // Maps the file; false with errorText set (the system's message for the failing call, or
  // one of our own) and nothing held. The descriptor is closed once the view exists.
  bool open(const char *path, int32_t mode);
  bool mapped() const { return view != nullptr; }

  void *view = nullptr;
  uint64_t size = 0;  // from fstat, 64 bits
  char *errorText = nullptr;

 private:
  void setError(const char *text);
};

}  // namespace yew::neuron::runtime

#endif
