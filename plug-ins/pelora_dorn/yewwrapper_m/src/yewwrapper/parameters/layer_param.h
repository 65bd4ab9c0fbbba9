// The parameter object of one layer: its settings, weights and tensor wiring, created through the
// layer registry and owned by the backend model that loads the network.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_LAYER_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_LAYER_PARAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "parammap.h"
#include "tensor.h"
#include "yew_x86.h"

namespace caffe {
class LayerParameter;
}

namespace hpc {
namespace yewwrapper {

class NetModelImpl;

// The virtual operations keep this slot order; the engine and the layer classes call them through
// the table.
class LayerParameter {
 public:
  LayerParameter();
  LayerParameter(const LayerParameter &) = delete;
  LayerParameter &operator=(const LayerParameter &) = delete;
  virtual ~LayerParameter();                                 // 0
  virtual void initWeights() {}                              // 1
  virtual void parseParamMap(const ParamMap &) {}            // 2
  virtual void parseCaffe(const caffe::LayerParameter &) {}  // 3
  virtual void inferShape();                                 // 4
  virtual uint64_t weightSize() { return 0; }                // 5
  virtual void setWeights(const float *) {}                  // 6
  virtual void prepare() {}                                  // 7
  virtual int64_t packedWeightSize() { return 0; }           // 8
  virtual std::string algorithmName() { return "none"; }     // 9
  virtual void setIndices(std::vector<uint64_t>) {}          // 10
  virtual std::vector<uint64_t> indices() { return {}; }     // 11
  virtual void hook12() {}
  virtual void hook13() { flagA = 0; }
  virtual void hook14() {}
  virtual void hook15() {}
  virtual void hook16() { flagB = 0; }
  virtual void hook17() {}
  virtual void hook18() {}

  // The shapes of the blobs the weights arrive in, outermost extent first, one list per blob.
  // Empty: only the total of weightSize is checked. Kept out of the slots above.
  virtual std::vector<std::vector<int64_t>> blobShapes() { return {}; }

  // The model's element type and layout, and a memory object attached as owned.
  void initWeightTensor(Tensor &tensor);
  Memory *createMemory(int purpose);
  int32_t getDataType() const;
  int32_t getDataLayout() const;
  std::string getName() const { return name; }

  yew_x86_context *context = nullptr;
  NetModelImpl *model = nullptr;
  std::vector<Tensor *> bottoms;  // not owned
  std::vector<Tensor *> tops;     // not owned
  std::string name;
  std::string type;
  int32_t reserved = 0;
  uint8_t flagA = 0;
  uint8_t flagB = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
