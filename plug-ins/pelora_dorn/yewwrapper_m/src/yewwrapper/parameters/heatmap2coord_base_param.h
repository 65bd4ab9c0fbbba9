// Settings of the heat-map peak decoder: output coordinate ranges and the quarter-step
// repositioning flag, in a record of its own.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_HEATMAP2COORD_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_HEATMAP2COORD_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class HeatMap2CoordParameterBase : public LayerParameter {
 public:
  HeatMap2CoordParameterBase();
  ~HeatMap2CoordParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int line) const;

  yew_x86_heatmap2coord_param *record = nullptr;  // null when its allocation failed
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
