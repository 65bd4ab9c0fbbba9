// The wiring check every layer family makes before it reads its bottoms and tops: descriptions
// are untrusted, and one that wires a layer short must fail its load, not read past the lists.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_WIRING_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_WIRING_H

#include <cstddef>
#include <vector>

#include "tensor.h"

namespace hpc {
namespace yewwrapper {

// Logs and throws check_error(7) unless there are at least the given numbers of non-null bottoms
// and tops.
void requireWiring(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                   size_t bottomCount, size_t topCount, const char *source, int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
