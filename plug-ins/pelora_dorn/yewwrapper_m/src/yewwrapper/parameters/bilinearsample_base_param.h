// The BilinearSample parameter object: no settings; the top takes the image's shape.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_BILINEAR_SAMPLE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_BILINEAR_SAMPLE_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class BilinearSampleParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  void inferShape() override { shapeTops(bottoms, tops); }

  // Bottom 0 the grid (2 channels: row, column), bottom 1 the image.
  static void shapeTops(const TensorList &bottoms, const TensorList &tops);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
