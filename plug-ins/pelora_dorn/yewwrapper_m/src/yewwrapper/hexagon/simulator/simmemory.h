// Host memory of the quantisation simulator: plain heap blocks.
#ifndef PELORA_DORN_YEWWRAPPER_HEXAGON_SIMULATOR_SIMMEMORY_H
#define PELORA_DORN_YEWWRAPPER_HEXAGON_SIMULATOR_SIMMEMORY_H

#include "memory.h"

namespace hpc {
namespace yewwrapper {

class SimulatorMemory : public HostMemory {
 public:
  ~SimulatorMemory() override;
  // Keeps the block unless the request is larger. A failed allocation logs and leaves the
  // object empty; nothing is thrown.
  void allocate(uint64_t bytes) override;
  void release() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
