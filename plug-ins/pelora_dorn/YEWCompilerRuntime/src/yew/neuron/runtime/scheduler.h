// What the runtime core asks of a scheduler: the size of the activation block its plan needs.
// Planning and running come with the schedulers themselves; until then the x86 runtime creates
// a stand-in that plans nothing.
#ifndef YEW_NEURON_RUNTIME_SCHEDULER_H
#define YEW_NEURON_RUNTIME_SCHEDULER_H

#include <stdint.h>

namespace yew::neuron::runtime {

class Scheduler {
 public:
  virtual ~Scheduler();
  // Bytes of the activation block the last plan placed its buffers in.
  virtual uint64_t plannedBlockSize() = 0;
};

}  // namespace yew::neuron::runtime

#endif
