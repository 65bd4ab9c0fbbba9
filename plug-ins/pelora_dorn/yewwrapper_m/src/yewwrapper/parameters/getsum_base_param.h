// GetSum settings: none; the top holds one sum per batch item.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_GETSUM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_GETSUM_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class GetSumParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
