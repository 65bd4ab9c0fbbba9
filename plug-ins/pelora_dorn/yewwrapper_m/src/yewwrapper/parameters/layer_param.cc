/*
 * Base behaviour shared by the layer parameter objects: a default shape rule, and weight set-up
 * drawn from the model's options.
 */
#include "parameters/layer_param.h"

#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {

LayerParameter::LayerParameter() = default;
LayerParameter::~LayerParameter() = default;

// Without a usable first bottom and top this does nothing. An in-place top already has the right
// shape.
void LayerParameter::inferShape() {
  if (bottoms.empty() || tops.empty() || !bottoms[0] || !tops[0]) return;
  if (tops[0] != bottoms[0]) tops[0]->copyShapeFrom(*bottoms[0]);
}

void LayerParameter::initWeightTensor(Tensor &tensor) {
  tensor.data_type = getDataType();
  tensor.layout = getDataLayout();
  tensor.setMemory(createMemory(1), MT_Owned);
}

// Without a model there is no memory object, and the type and layout getters fall back to 0.
Memory *LayerParameter::createMemory(int purpose) {
  return model ? model->createMemory(purpose) : nullptr;
}

int32_t LayerParameter::getDataType() const { return model ? model->options.elemType : 0; }
int32_t LayerParameter::getDataLayout() const { return model ? model->options.dataOrder : 0; }

}  // namespace yewwrapper
}  // namespace hpc
