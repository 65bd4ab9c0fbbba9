// Placeholder until aspect handlers land.
#include "env.h"

namespace pelora::core {
void aspects_install() {}
void aspects_terminate() {}
}  // namespace pelora::core
