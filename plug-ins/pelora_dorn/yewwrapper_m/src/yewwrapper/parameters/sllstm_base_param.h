// The SLLSTM parameter object: hidden size and the four weight tensors of the recurrence.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SLLSTM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SLLSTM_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

extern const SequenceRecurrentOps kSllstmOps;

class SllstmParameterBase : public SequenceRecurrentParameter {
 public:
  SllstmParameterBase() : SequenceRecurrentParameter(kSllstmOps) {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
