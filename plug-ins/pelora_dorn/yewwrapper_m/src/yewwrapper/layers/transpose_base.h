// "Transpose": permutes the four axes with the layer's own copy.
// Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_TRANSPOSE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_TRANSPOSE_BASE_H

#include "layers/shape_common.h"
#include "parameters/transpose_base_param.h"

namespace hpc {
namespace yewwrapper {

// Input strides, output strides and the permutation, in elements, W first.
struct TransposeRecord {
  int64_t in[4];
  int64_t out[4];
  int32_t perm[4];
};

class TransposeBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/transpose_base";

  void reshape() override {
    constexpr int kParameterOfLine = 40;
    const auto &p = parameterOf<TransposeParameterBase>(*this, kBaseSource, kParameterOfLine);
    p.shape(bottoms, tops, kBaseSource);
    p.runPermutation(record.perm);
    const Dims4 i = dimsOf(*bottoms[0]), o = dimsOf(*tops[0]);
    const int64_t id[4] = {i.w, i.h, i.c, i.n}, od[4] = {o.w, o.h, o.c, o.n};
    record.in[0] = record.out[0] = 1;
    for (int k = 1; k < 4; ++k) {
      record.in[k] = record.in[k - 1] * id[k - 1];
      record.out[k] = record.out[k - 1] * od[k - 1];
    }
  }

  TransposeRecord record{};
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
