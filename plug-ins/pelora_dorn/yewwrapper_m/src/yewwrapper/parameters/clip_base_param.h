// Clip settings: none; the top is shaped and checked by the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CLIP_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CLIP_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ClipParameterBase : public LayerParameter {
 public:
  void inferShape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
