// The library's public face for models: a loaded network description for one backend, the
// process-wide registry of backends and the status texts.
#ifndef PELORA_DORN_YEWWRAPPER_NETMODEL_H
#define PELORA_DORN_YEWWRAPPER_NETMODEL_H

#include <cstdint>
#include <map>
#include <string>

#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {

// The text of a library or operator-library status; empty for unknown codes.
const char *getStatusText(int32_t status);

using BackendCreator = NetModelImpl *(*)(const NetModelOptions &options);

class BackendRegistry {
 public:
  static BackendRegistry &instance();
  // Replaces an earlier creator of the code.
  void add(uint32_t deviceType, BackendCreator creator);
  // A new backend model for the options' device, or null when none is registered.
  NetModelImpl *create(const NetModelOptions &options) const;

  std::map<uint32_t, BackendCreator> creators;
};

// Without a backend (an unregistered device) every operation fails or does nothing.
class NetModel {
 public:
  // Never null; logs when the device has no backend. A backend constructor's check_error passes.
  static NetModel *create(const NetModelOptions &options);
  NetModel(const NetModel &) = delete;
  NetModel &operator=(const NetModel &) = delete;
  ~NetModel();

  bool load(const caffe::NetParameter &description, const caffe::NetParameter &weights);
  bool load(const ParamMap &description, const WeightMap &weights);
  bool load(InputStream &description, InputStream &weights);
  void setAlgorithmPolicy(int32_t policy);
  std::string getAlgorithmString();
  void setAlgorithmString(const std::string &s);
  void setConvolutionAlgorithm(int32_t algorithm);
  void setFreeOriginalWeights(int32_t on);
  void setInputShape(const std::string &name, int64_t w, int64_t h, int64_t c, int64_t n);
  void setInputShape(uint64_t index, int64_t w, int64_t h, int64_t c, int64_t n);
  size_t getLayerParameterCount() const;
  // Null for an index past the end.
  LayerParameter *getLayerParameter(size_t index) const;
  LayerParameter *findLayerParameter(const std::string &name) const;
  BlobDesc *findBlob(const std::string &name) const;

  NetModelImpl *getImpl() const { return impl; }

 private:
  explicit NetModel(NetModelImpl *impl) : impl(impl) {}
  NetModelImpl *impl;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
