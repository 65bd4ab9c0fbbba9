// The CTC parameter object: decoder choice and blank threshold, and the shapes of the three
// outputs (labels, times, scores), each (sequences, time steps).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CTC_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CTC_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class CTCParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // With two bottoms bottom 0 is the sequence indicator and bottom 1 the scores; with one, the
  // scores alone. The tops need all three.
  void shapeTops(const TensorList &bottoms, const TensorList &tops);
  static const Tensor *scores(const TensorList &bottoms) {
    return bottoms.size() == 2 ? bottoms[1] : bottoms[0];
  }

  float threshold = 0.0f;
  int32_t decodeType = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
