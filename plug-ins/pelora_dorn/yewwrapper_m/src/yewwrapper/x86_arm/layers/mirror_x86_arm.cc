// "Mirror": reverses every row of W elements.
#include "x86_arm/layers/mirror_x86_arm.h"

#include <cstring>

#include "parameters/mirror_param.h"

namespace hpc {
namespace yewwrapper {
template <class T>
class MirrorExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    if (!bottomData || !topData) return;
    const T *x = static_cast<const T *>(bottomData);
    T *y = static_cast<T *>(topData);
    for (uint64_t r = 0; r < rows; ++r, x += width, y += width)
      for (uint64_t j = 0; j < width; ++j) y[j] = x[width - 1 - j];
  }

  const void *bottomData = nullptr;
  void *topData = nullptr;
  uint64_t rows = 0;
  uint64_t width = 0;
};

Executor *MirrorX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<MirrorExecutorX86_ARM<float>>(reuse);
  if (!e || bottoms.empty() || tops.empty()) return e;
  const Tensor &b = *bottoms[0];
  // Rows are moved as 32-bit words: only a tensor of such elements is mirrored.
  const bool words = yew_x86_datatype_size(b.data_type) == 4 && b.data_type == tops[0]->data_type;
  e->width = words ? static_cast<uint64_t>(b.dims[0]) : 0;
  e->rows = words ? static_cast<uint64_t>(b.count) / (e->width ? e->width : 1) : 0;
  e->bottomData = b.getData();
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
