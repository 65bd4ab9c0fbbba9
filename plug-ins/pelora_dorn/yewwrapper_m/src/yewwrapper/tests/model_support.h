// Test layer types and helpers for the backend model tests: a parameter class that records the
// calls the load sequence makes, models that use it, and the library's log line form.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_MODEL_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_MODEL_SUPPORT_H

#include <string>
#include <type_traits>
#include <vector>

#include "caffe_full.pb.h"
#include "layers/layer.h"
#include "netmodelimpl.h"
#include "x86_arm/cpumodel.h"
#include "x86_arm/parameters/x86/convolution_x86_param.h"

namespace yewwrapper_test {

using namespace hpc::yewwrapper;

// Calls seen by recording parameter objects, as "<call> <layer name>".
std::vector<std::string> &events();

// Records its calls. Its weights are two floats per channel of bottom 0 when weighted; with
// shaped blobs it asks for them as two blobs of C floats each.
template <class Base>
class RecordingParam : public Base {
 public:
  void initWeights() override { events().push_back("initWeights " + this->name); }
  void parseParamMap(const ParamMap &) override { events().push_back("parse " + this->name); }
  void parseCaffe(const caffe::LayerParameter &) override {
    events().push_back("parse " + this->name);
  }
  void inferShape() override {
    events().push_back("inferShape " + this->name);
    // The recording convolution parses no settings, which its own shape inference would refuse:
    // its top takes the bottom's shape.
    if (std::is_same<Base, ConvolutionParameterX86>::value)
      LayerParameter::inferShape();
    else
      Base::inferShape();
  }
  uint64_t weightSize() override {
    events().push_back("weightSize " + this->name);
    return weighted() ? 2 * static_cast<uint64_t>(channels()) : 0;
  }
  void setWeights(const float *w) override {
    events().push_back("setWeights " + this->name);
    weights.assign(w, w + 2 * channels());
  }
  void prepare() override { events().push_back("prepare " + this->name + settings()); }
  std::vector<std::vector<int64_t>> blobShapes() override {
    if (this->type != "ShapedAffine") return {};
    return {{channels()}, {channels()}};
  }

  std::vector<float> weights;

 private:
  bool weighted() const { return this->type != "Record"; }
  int64_t channels() const { return this->bottoms.empty() ? 0 : this->bottoms[0]->dims[2]; }
  std::string settings();
};

// Adds "Record" (no weights), "ChannelAffine" and "ShapedAffine" (weighted) to the host registry.
void registerTestTypes();

// A host model whose "Convolution" objects record their calls too.
class RecordingModel : public X86ARMModel {
 public:
  RecordingModel() : X86ARMModel(NetModelOptions{}) {}
  LayerParameter *createLayerParameter(const std::string &type, int64_t key) override;
};

// A model of any element type over the host registry and host memory.
class PlainModel : public NetModelImpl {
 public:
  explicit PlainModel(int32_t elemType);
  Memory *createMemory(int purpose) override;
  Layer *createLayer(const std::string &type, int64_t key) override;
  LayerParameter *createLayerParameter(const std::string &type, int64_t key) override;
};

// The source path the model's log lines carry.
constexpr char kImpl[] = "yewwrapper_m/src/yewwrapper/netmodelimpl";

// The full log line the library writes.
std::string logText(const char *source, int line, const std::string &message);

caffe::NetParameter parseNet(const std::string &text);

}  // namespace yewwrapper_test

#endif
