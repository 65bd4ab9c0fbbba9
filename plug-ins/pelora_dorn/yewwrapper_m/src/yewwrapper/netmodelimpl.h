// The backend model: a loaded network for one device type. It owns the named tensor descriptions
// and the layer parameter objects; the engine builds networks from it and reads them.
#ifndef PELORA_DORN_YEWWRAPPER_NETMODELIMPL_H
#define PELORA_DORN_YEWWRAPPER_NETMODELIMPL_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input_stream.h"
#include "parameters/layer_param.h"
#include "parammap.h"
#include "tensor.h"
#include "weights.h"

namespace caffe {
class NetParameter;
class LayerParameter;
}  // namespace caffe

namespace hpc {
namespace yewwrapper {

class Layer;
class LayerRegistry;
class SubNet;

struct NetModelOptions {
  int32_t elemType = ELEM_FLOAT32;
  int32_t deviceType = 1;
  int32_t contextParam = 1;
  int32_t dataOrder = PLAIN;
};

// A named tensor description; the shape operations are those of Tensor. It never holds memory.
class BlobDesc : public Tensor {
 public:
  std::string name;
};

// Largest element count of one tensor a network description may ask for.
constexpr int64_t kMaxTensorElements = int64_t{1} << 31;

class NetModelImpl {
 public:
  using Shape4 = std::array<int64_t, 4>;  // W, H, C, N

  explicit NetModelImpl(const NetModelOptions &options);
  NetModelImpl(const NetModelImpl &) = delete;
  NetModelImpl &operator=(const NetModelImpl &) = delete;
  virtual ~NetModelImpl();  // 0
  virtual void clear();     // 1
  // An empty sub-network for the engine to build.
  virtual SubNet *createSubNet();  // 2
  // Purpose 0: engine workspace and tensors; 1: a parameter's weights.
  virtual Memory *createMemory(int purpose) = 0;                                           // 3
  virtual Layer *createLayer(const std::string &type, int64_t key) = 0;                    // 4
  virtual LayerParameter *createLayerParameter(const std::string &type, int64_t key) = 0;  // 5
  virtual std::string getAlgorithmString() { return std::string(); }                       // 6
  virtual void afterForward() {}                                                           // 7
  virtual void applyQuantization(LayerParameter *, const caffe::LayerParameter &) {}       // 8
  virtual void applyQuantizationMap(LayerParameter *, const ParamMap &) {}                 // 9
  virtual void applyInputShapes();                                                         // 10
  virtual void inferShapes();                                                              // 11
  virtual void prepareLayers();                                                            // 12

  // The load sequence: description, input shapes, shape inference, weights, preparation,
  // outputs. A check_error of a parameter object passes through to the caller.
  bool load(const caffe::NetParameter &description, const caffe::NetParameter &weights);
  bool load(const ParamMap &description, const WeightMap &weights);
  bool load(InputStream &description, InputStream &weights);

  bool loadCaffeDescription(const caffe::NetParameter &description);
  bool bindCaffeWeights(const caffe::NetParameter &weights);
  bool loadMapDescription(const ParamMap &description);
  bool bindWeights(const WeightMap &weights);
  void collectOutputs();

  LayerParameter *findLayerParameter(const std::string &name) const;
  BlobDesc *findBlob(const std::string &name) const;

  void setAlgorithmPolicy(int32_t policy) { algorithmPolicy = policy; }
  void setAlgorithmString(const std::string &s) { algorithmString = s; }
  void setConvolutionAlgorithm(int32_t algorithm) { convolutionAlgorithm = algorithm; }
  void setFreeOriginalWeights(int32_t on) { freeOriginalWeights = on; }
  void setInputShape(const std::string &name, const Shape4 &shape) {
    inputShapesByName[name] = shape;
  }
  void setInputShape(uint64_t index, const Shape4 &shape) { inputShapesByIndex[index] = shape; }
  size_t getLayerParameterCount() const { return layerParams.size(); }
  LayerParameter *getLayerParameter(size_t i) const {
    return i < layerParams.size() ? layerParams[i] : nullptr;
  }

  std::vector<BlobDesc *> blobs;
  std::vector<BlobDesc *> inputs;
  std::vector<BlobDesc *> outputs;
  std::vector<LayerParameter *> layerParams;
  std::map<std::string, Shape4> inputShapesByName;
  std::map<uint64_t, Shape4> inputShapesByIndex;
  NetModelOptions options;
  std::string algorithmString;
  int32_t algorithmPolicy = 2;
  int32_t convolutionAlgorithm = -1;
  int32_t freeOriginalWeights = 1;

 protected:
  // A layer or a parameter object (given context) from registry, or null.
  static Layer *layerFrom(const LayerRegistry &registry, const std::string &type, int64_t key);
  static LayerParameter *parameterFrom(const LayerRegistry &registry, const std::string &type,
                                       int64_t key, yew_x86_context *context);
  // Quantisation records of a layer's descriptions, shared by the host backends. source and
  // line place the map walk's refusal in the backend's own log line.
  void quantizeFromCaffe(LayerParameter *param, const caffe::LayerParameter &layer);
  void quantizeFromMap(LayerParameter *param, const ParamMap &layer, const char *source, int line);
};

// The description being built by one load: what it creates is destroyed unless it is committed.
struct DescriptionDraft {
  std::vector<BlobDesc *> blobs;
  std::vector<BlobDesc *> inputs;
  std::vector<LayerParameter *> layerParams;
  bool committed = false;

  ~DescriptionDraft();
  BlobDesc *find(const std::string &name) const;
  // A new description with the model's element type and order, unshaped.
  BlobDesc *add(const std::string &name, const NetModelOptions &options);
  BlobDesc *findOrAdd(const std::string &name, const NetModelOptions &options);
  // A new input shaped W, H, C, N. False, after a log line, for a dim below 1 or a tensor larger
  // than kMaxTensorElements.
  bool addInput(const std::string &name, const NetModelOptions &options, const int64_t dims[4]);
  void commitTo(NetModelImpl &model);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
