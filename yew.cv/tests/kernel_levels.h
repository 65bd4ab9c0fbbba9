// The flag words of the kernel levels this processor can run (portable first, then the 256-bit
// one when present): kernel tests force each in turn.
#ifndef YEW_CV_TESTS_KERNEL_LEVELS_H
#define YEW_CV_TESTS_KERNEL_LEVELS_H

#include <stdint.h>

#include <vector>

#include "yew_common/cpu_info.h"

namespace pelora::testing {

inline std::vector<uint32_t> kernel_levels() {
  const uint32_t real = yew::common::getCpuInfo()->flags;
  std::vector<uint32_t> out = {0};
  if ((real & yew::common::kCpuFma) == yew::common::kCpuFma) out.push_back(yew::common::kCpuFma);
  return out;
}

}  // namespace pelora::testing

#endif
