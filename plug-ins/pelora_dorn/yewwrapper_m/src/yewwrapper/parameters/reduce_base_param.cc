/*
 * Reads the reduction mode and axis and shapes the top through the operator library. Both parsers
 * pass the described axis to setAxis, which turns the outer-first numbering into the W-first one
 * stored in the member. reduceTopShape works only from its arguments, so it can be called without
 * a parameter object.
 */
#include "parameters/reduce_base_param.h"

#include <string>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kReduceSource[] = "yewwrapper_m/src/yewwrapper/parameters/reduce_base_param";

struct ReduceSettings {
  int32_t mode, axis;
};
const ParamField<ReduceSettings> kReduceFields[] = {
    paramField("mode", &ReduceSettings::mode, int32_t{0}),
    paramField("axis", &ReduceSettings::axis, int32_t{0}),
};
}

void ReduceParameterBase::setAxis(int32_t described, const std::string &layerType,
                                  const std::string &layerName) {
  constexpr int kMessageLine = 30;
  // Negative values are not counted from the end: the operator refuses them at shape inference.
  axis = 3 - described;
  // This only logs, and parsing goes on. The message shows the converted axis, not the described
  // one: a described 5 is printed as -2. In range, a described 1 is stored as 2.
  if (described < 0 || described > 3)
    logLine(stderr, kReduceSource, kMessageLine,
            "Reduce: Invalid reduce axis %d. Layer info: %s %s\n", axis, layerType.c_str(),
            layerName.c_str());
}

void ReduceParameterBase::parseParamMap(const ParamMap &layer) {
  const ReduceSettings s = sectionSettings(kReduceFields, layer, "reduce_param");
  mode = s.mode;
  // Type and name serve only the message in setAxis.
  std::string layerType, layerName;
  layer.getString("type", layerType);
  layer.getString("name", layerName);
  setAxis(s.axis, layerType, layerName);
}

void ReduceParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const ReduceSettings s = caffeSettings(kReduceFields, layer.reduce_param());
  mode = s.mode;
  setAxis(s.axis, layer.type(), layer.name());
}

void reduceTopShape(int32_t axis, int32_t mode, Tensor *bottom, Tensor *top, const char *source,
                    int line) {
  int64_t ndims = 0, dims[4] = {0, 0, 0, 0};
  // The three steps report line, line + 1 and line + 2, so from inferShape a failure shows as 62
  // for the output shape, 63 for the reshape and 64 for the check.
  checkStatus(yew_x86_reduce_output_shape(axis, bottom, &ndims, dims), source, line);
  reshapeTop(top, bottom, {dims[0], dims[1], dims[2], dims[3]}, source, line + 1);
  checkStatus(yew_x86_reduce_check(axis, mode, bottom, top), source, line + 2);
}

void ReduceParameterBase::inferShape() {
  constexpr int kTensorsLine = 60;
  constexpr int kReduceTopShapeLine = 62;
  requireTensors(bottoms, tops, 1, kReduceSource, kTensorsLine);
  reduceTopShape(axis, mode, bottoms[0], tops[0], kReduceSource, kReduceTopShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
