// The backend model of the host: one operator-library context for all layer parameters, host
// memory, the x86/ARM layer registry, quantisation records and the convolution-algorithm cache
// string (bytes 7, 9, 0, 0x10 and one algorithm byte per convolution).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_CPUMODEL_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_CPUMODEL_H

#include <vector>

#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {

class ConvolutionParameterX86;

class X86ARMModel : public NetModelImpl {
 public:
  // Throws check_error, after its log line, when the context cannot be created.
  explicit X86ARMModel(const NetModelOptions &options);
  ~X86ARMModel() override;

  Memory *createMemory(int purpose) override;
  Layer *createLayer(const std::string &type, int64_t key) override;
  LayerParameter *createLayerParameter(const std::string &type, int64_t key) override;
  std::string getAlgorithmString() override;
  void applyQuantization(LayerParameter *param, const caffe::LayerParameter &layer) override;
  void applyQuantizationMap(LayerParameter *param, const ParamMap &layer) override;
  void prepareLayers() override;

  yew_x86_context *context = nullptr;

 private:
  std::vector<ConvolutionParameterX86 *> convolutions() const;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
