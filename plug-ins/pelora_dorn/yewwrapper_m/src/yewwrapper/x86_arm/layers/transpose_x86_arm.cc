// "Transpose": permutes the four axes with the layer's own copy.
#include "x86_arm/layers/transpose_x86_arm.h"

#include "parameters/transpose_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

// T sets only the element width: values are moved as raw bits, so no floating-point conversion
// takes place. The strides in r count elements, not bytes.
template <class T>
void transposeCopy(const TransposeRecord &r, const int64_t *dims, const void *src, void *dst) {
  int64_t D[4];
  // Re-indexes the output strides by input axis. With perm {1,0,2,3} and out {1,5,..}, D[1] is 1
  // and D[0] is 5, so a step along input w moves 5 elements in the output. perm must name each
  // axis once, or an entry of D stays unset.
  for (int k = 0; k < 4; ++k) D[r.perm[k]] = r.out[k];
  const T *x = static_cast<const T *>(src);
  T *y = static_cast<T *>(dst);
  for (int64_t n = 0; n < dims[3]; ++n)
    for (int64_t c = 0; c < dims[2]; ++c)
      for (int64_t h = 0; h < dims[1]; ++h)
        for (int64_t w = 0; w < dims[0]; ++w)
          y[w * D[0] + h * D[1] + c * D[2] + n * D[3]] =
              x[w * r.in[0] + h * r.in[1] + c * r.in[2] + n * r.in[3]];
}
}  // namespace

class TransposeExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    if (!bottomData || !topData) return;
    // A type that matches neither branch leaves the top unwritten and raises no error.
    if (dataType == ELEM_FLOAT32)
      transposeCopy<uint32_t>(record, dims, bottomData, topData);
    else if (dataType == ELEM_FLOAT16)
      transposeCopy<uint16_t>(record, dims, bottomData, topData);
  }

  int32_t dataType = 0;
  int64_t dims[4] = {0, 0, 0, 0};
  TransposeRecord record{};
  const void *bottomData = nullptr;
  void *topData = nullptr;
};

Executor *TransposeX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<TransposeExecutorX86_ARM>(reuse);
  if (!e || bottoms.empty() || tops.empty()) return e;
  const Tensor &b = *bottoms[0];
  // The shapes were checked against each other at reshape; types must agree for the copy.
  e->dataType = b.data_type == tops[0]->data_type ? b.data_type : 0;
  for (int k = 0; k < 4; ++k) e->dims[k] = b.dims[k];
  // The record is copied by value, while the two data pointers below are borrowed from the
  // tensors.
  e->record = record;
  e->bottomData = b.getData();
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
