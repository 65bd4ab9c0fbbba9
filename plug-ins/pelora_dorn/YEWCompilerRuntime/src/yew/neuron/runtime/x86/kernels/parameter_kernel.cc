// A stored constant as an activation tensor: copied into output 0 at every run.
#include <string.h>

#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

// The constant must hold the n x c x h x w floats execute copies.
int32_t parameter_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.read(&dataIndex) || !reader.readArray(dims, 4)) return -4;
  const int64_t floats = reach(dims[0], dims[1], dims[2], dims[3], false);
  if (floats < 0 || !owner) return -4;
  const ConstantData constantData =
      owner->getConstantData32(dataIndex, static_cast<uint64_t>(floats));
  if ((!constantData.data && floats > 0) || constantData.count < static_cast<uint64_t>(floats))
    return -4;
  constant = static_cast<const float *>(constantData.data);
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t parameter_kernel::reshape() {
  if (outputs.count() == 0) return -11;
  return setOutput(0, dims[0], dims[1], dims[2], dims[3]);
}

int32_t parameter_kernel::execute() {
  if (outputs.count() == 0) return -11;
  const int64_t floats = reach(dims[0], dims[1], dims[2], dims[3], false);
  float *out = tensorFloats(outputs[0], floats);
  if (floats == 0) return 0;
  if (!out || !constant) return -11;
  memcpy(out, constant, static_cast<size_t>(floats) * sizeof(float));
  return 0;
}

}  // namespace yew::neuron::runtime::x86
