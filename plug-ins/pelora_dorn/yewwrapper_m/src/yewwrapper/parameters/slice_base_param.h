// Slice's settings: the cut axis (outer first) and the cut points.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SLICE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SLICE_PARAM_H

#include <string>

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SliceParameterBase : public LayerParameter {
 public:
  using NameOf = std::string (*)(const Tensor *);

  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Every top from bottom 0. A top that is the bottom itself is logged and shaped all the same;
  // returns whether there was one.
  bool shape(const TensorList &bottoms, const TensorList &tops, const char *source,
             NameOf nameOf) const;

  int32_t axis = 0;
  int32_t sliceAxis = 0;
  std::vector<uint64_t> points;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
