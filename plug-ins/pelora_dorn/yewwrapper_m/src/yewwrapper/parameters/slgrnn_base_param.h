// The SLGRNN parameter object: hidden size and the four weight tensors of the recurrence.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SLGRNN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SLGRNN_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

extern const SequenceRecurrentOps kSlgrnnOps;

class SlgrnnParameterBase : public SequenceRecurrentParameter {
 public:
  SlgrnnParameterBase() : SequenceRecurrentParameter(kSlgrnnOps) {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
