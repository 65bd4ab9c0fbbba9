// The backend model of the 8-bit quantisation simulator. Its layer registry is empty, so a model
// can be made and configured but no network with a layer loads on it.
#ifndef PELORA_DORN_YEWWRAPPER_HEXAGON_SIMULATOR_SIMMODEL_H
#define PELORA_DORN_YEWWRAPPER_HEXAGON_SIMULATOR_SIMMODEL_H

#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {

class SimulatorModel : public NetModelImpl {
 public:
  // Throws check_error, after its log line, when the context cannot be created.
  explicit SimulatorModel(const NetModelOptions &options);
  ~SimulatorModel() override;

  Memory *createMemory(int purpose) override;
  Layer *createLayer(const std::string &type, int64_t key) override;
  LayerParameter *createLayerParameter(const std::string &type, int64_t key) override;
  void applyQuantization(LayerParameter *param, const caffe::LayerParameter &layer) override;
  void applyQuantizationMap(LayerParameter *param, const ParamMap &layer) override;

  int32_t *context = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
