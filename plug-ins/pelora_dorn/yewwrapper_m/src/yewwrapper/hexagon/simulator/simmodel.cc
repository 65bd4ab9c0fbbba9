/*
 * Runs a backend model on a simulator context that the constructor creates and the destructor
 * destroys. The caller's options are copied, with element type and data order forced to 8-bit
 * unsigned and plain before the base class receives them. Layers and parameters are looked up in
 * the simulator's registry, and parameters are also handed the context, so they must not outlive
 * it.
 */
#include "hexagon/simulator/simmodel.h"

#include "hexagon/simulator/simmemory.h"
#include "layer_registry.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/hexagon/simulator/simmodel";

NetModelOptions simulatorOptions(NetModelOptions o) {
  o.elemType = ELEM_UINT8;
  o.dataOrder = PLAIN;
  return o;
}

}  // namespace

SimulatorModel::SimulatorModel(const NetModelOptions &opts) : NetModelImpl(simulatorOptions(opts)) {
  checkStatus(yew_x86_sim_context_create(&context, 1), kSource, 38);
}

SimulatorModel::~SimulatorModel() {
  clear();  // the parameter objects go before the context they point to
  if (context) yew_x86_sim_context_destroy(context);
}

// The purpose argument is ignored; each call returns a new heap object.
Memory *SimulatorModel::createMemory(int) { return new SimulatorMemory(); }

Layer *SimulatorModel::createLayer(const std::string &type, int64_t key) {
  return layerFrom(LayerRegistry::instanceSimulator(), type, key);
}

LayerParameter *SimulatorModel::createLayerParameter(const std::string &type, int64_t key) {
  // The simulator's context is its own record, not the host library's.
  return parameterFrom(LayerRegistry::instanceSimulator(), type, key,
                       reinterpret_cast<yew_x86_context *>(context));
}

void SimulatorModel::applyQuantization(LayerParameter *param, const caffe::LayerParameter &layer) {
  quantizeFromCaffe(param, layer);
}

void SimulatorModel::applyQuantizationMap(LayerParameter *param, const ParamMap &layer) {
  quantizeFromMap(param, layer, kSource, 78);
}

}  // namespace yewwrapper
}  // namespace hpc
