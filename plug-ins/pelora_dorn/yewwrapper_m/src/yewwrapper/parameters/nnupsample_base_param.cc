/*
 * Reads the upsampling factor into the object and turns it into a top shape. Either parse method
 * sets the factor, and inferShape makes sure both tensors exist before inferNNUpsampleShape asks
 * the operator library for the dims, applies them and checks the result.
 */
#include "parameters/nnupsample_base_param.h"

#include <climits>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"
#include "parameters/param_fields.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kNnUpsampleSource[] = "yewwrapper_m/src/yewwrapper/parameters/nnupsample_base_param";

// The 2 applies only to a text map without the key. An object that was never parsed still has
// factor 0, which inferNNUpsampleShape refuses.
const ParamField<NNUpsampleParameterBase> kNNUpsampleFields[] = {
    paramField("resize", &NNUpsampleParameterBase::factor, uint64_t{2}),
};
}  // namespace

void inferNNUpsampleShape(uint64_t factor, const Tensor &in, Tensor &top, const char *source,
                          int line) {
  // A factor of 0 would give an empty top that no tensor can take.
  requireSetting(factor >= 1 && factor <= INT32_MAX, source, line);
  int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
  // The range test above makes the cast to int exact.
  checkStatus(yew_x86_nn_upsample_output_shape(&in, static_cast<int>(factor), &ndims, dims), source,
              line);
  takeDims(top, dims, source, line);
  // Runs last because it looks at the top's new shape.
  checkStatus(yew_x86_nn_upsample_check(&in, &top), source, line + 2);
}

void NNUpsampleParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kNNUpsampleFields, *this, layer, "nn_upsample_param");
}

void NNUpsampleParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kNNUpsampleFields, *this, layer.nn_upsample_param());
}

void NNUpsampleParameterBase::inferShape() {
  constexpr int kTensorsLine = 17;
  Tensor *in = requireTensor(bottoms, 0, kNnUpsampleSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kNnUpsampleSource, kTensorsLine);
  inferNNUpsampleShape(factor, *in, *out, kNnUpsampleSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
