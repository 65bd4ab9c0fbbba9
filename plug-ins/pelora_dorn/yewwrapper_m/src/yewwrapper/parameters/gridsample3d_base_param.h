// The GridSample3D parameter object: padding mode (1 border), corner alignment and the number of
// output channel planes.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_GRID_SAMPLE3D_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_GRID_SAMPLE3D_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class GridSample3DParameterBase : public LayerParameter {
 public:
  GridSample3DParameterBase() : padding_mode(0), align_corners(false) {}
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Bottom 0 the volume (W, H, D, N), bottom 1 the grid (3, columns, rows, N).
  void shapeTops(const TensorList &bottoms, const TensorList &tops);

  int32_t padding_mode;
  bool align_corners;
  int32_t output_channel;  // 0 from the creator's zero fill until parsed
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
