/*
 * Reads the Parameter layer's settings from a param map or a Caffe message through one shared
 * field table, then turns them into the dims of a constant tensor. Inference works out the dims
 * first, reshapes the weight tensor to them, gives top 0 the same dims and allocates last, so
 * parsing has to come before it.
 */
#include "parameters/parameter_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kParameterSource[] = "yewwrapper_m/src/yewwrapper/parameters/parameter_base_param";

using Parameter = ParameterParameterBase;
// A default of -1 stands for a size that was not given, which is what outputDims tests for; batch
// falls back to 1 instead.
const ParamField<Parameter> kParameterFields[] = {
    paramField("batch", &Parameter::batch, int32_t{1}),
    paramField("m", &Parameter::m, int32_t{-1}),
    paramField("n", &Parameter::n, int32_t{-1}),
    paramField("channel", &Parameter::channel, int32_t{-1}),
    paramField("height", &Parameter::height, int32_t{-1}),
    paramField("width", &Parameter::width, int32_t{-1}),
};
}

void ParameterParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kParameterFields, *this, layer, "parameter_param");
}

void ParameterParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kParameterFields, *this, layer.parameter_param());
}

bool ParameterParameterBase::outputDims(int64_t *dims, const char *source) const {
  constexpr int kMessageLine = 40;
  const bool chw = channel != -1 && height != -1 && width != -1;
  // Two complete sets, [m, n] and [channel, height, width], match neither branch and are refused
  // as ambiguous.
  if ((m == -1 || n == -1) && chw) {
    dims[0] = width, dims[1] = height, dims[2] = channel, dims[3] = batch;
    return true;
  }
  if (m != -1 && n != -1 && !chw) {
    // Dims are W first, so m = 5, n = 3 and batch = 1 give {1, 3, 5, 1}.
    dims[0] = 1, dims[1] = n, dims[2] = m, dims[3] = batch;
    return true;
  }
  logLine(stderr, source, kMessageLine,
          "Parameter: the parameter_param should be [m, n] or [channel, height, width], and "
          "batch is optional.\n");
  return false;
}

void ParameterParameterBase::inferShape() {
  constexpr int kRefusedLine = 50;
  constexpr int kShapeTopLine = 51;
  int64_t dims[4];
  if (outputDims(dims, kParameterSource)) {
    // A setting below 1 gives no tensor: the load fails rather than bind nothing.
    if (weights.reshapeDims({dims[0], dims[1], dims[2], dims[3]}))
      checkStatus(7, kParameterSource, kRefusedLine);
    // The top may be absent; the weight tensor is shaped either way.
    if (!tops.empty() && tops[0]) shapeTop(tops[0], weights, dims, kParameterSource, kShapeTopLine);
  } else {
    LayerParameter::inferShape();
  }
  weights.allocate();
}

}  // namespace yewwrapper
}  // namespace hpc
