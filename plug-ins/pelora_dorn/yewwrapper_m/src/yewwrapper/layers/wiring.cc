/*
 * Rejects a layer with too few tensors, logging the needed and actual list sizes before it throws.
 */
#include "layers/wiring.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {

void requireWiring(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                   size_t bottomCount, size_t topCount, const char *source, int line) {
  bool ok = bottoms.size() >= bottomCount && tops.size() >= topCount;
  // The size test above guards the indexing. Entries past the required count may be null, and a
  // null entry fails with sizes that look sufficient in the log.
  for (size_t i = 0; ok && i < bottomCount; ++i) ok = bottoms[i] != nullptr;
  for (size_t i = 0; ok && i < topCount; ++i) ok = tops[i] != nullptr;
  if (ok) return;
  logLine(stderr, source, line, "Layer needs %zu bottoms and %zu tops, but has %zu and %zu.\n",
          bottomCount, topCount, bottoms.size(), tops.size());
  throw check_error{7};
}

}  // namespace yewwrapper
}  // namespace hpc
