// "Exchange": moves the W axis to the outermost place.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_EXCHANGE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_EXCHANGE_BASE_H

#include "layers/shape_common.h"
#include "parameters/exchange_base_param.h"

namespace hpc {
namespace yewwrapper {

class ExchangeBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/exchange_base";

  void reshape() override { ExchangeParameterBase::shape(bottoms, tops, kBaseSource); }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
