/*
 * Keeps one grow-only heap block behind data and capacity; growing frees the old block first, so
 * its contents are lost.
 */
#include "hexagon/simulator/simmemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/hexagon/simulator/simmemory";
}

SimulatorMemory::~SimulatorMemory() { free(data); }

void SimulatorMemory::allocate(uint64_t bytes) {
  if (bytes <= capacity) return;
  release();
  // Sizes above PTRDIFF_MAX skip malloc and take the same failure path as a refused request.
  void *block = bytes <= PTRDIFF_MAX ? malloc(static_cast<size_t>(bytes)) : nullptr;
  if (!block) {
    logLine(stderr, kSource, 31, "malloc memory failed, %zu\n", static_cast<size_t>(bytes));
    return;
  }
  data = block;
  capacity = bytes;
}

void SimulatorMemory::release() {
  free(data);
  data = nullptr;
  capacity = 0;
}

}  // namespace yewwrapper
}  // namespace hpc
