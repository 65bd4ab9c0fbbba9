// Tile's settings: the repeated axis (W first) and the number of copies.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_TILE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_TILE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class TileParameterBase : public LayerParameter {
 public:
  TileParameterBase();
  ~TileParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 from bottom 0, then the operator's check.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  yew_x86_tile_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
