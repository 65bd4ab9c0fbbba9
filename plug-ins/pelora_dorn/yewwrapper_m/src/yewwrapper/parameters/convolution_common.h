// Helpers shared by the convolution family's parameter and layer classes.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CONVOLUTION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CONVOLUTION_COMMON_H

#include <climits>
#include <cstdint>
#include <vector>

#include "log.h"
#include "parammap.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

constexpr int kStatusBadArgument = 7;

// Settings from model files reach shape arithmetic only when in range: otherwise the operator
// library's refusal (status 7) is logged and thrown.
inline void requireSetting(bool ok, const char *source, int line) {
  checkStatus(ok ? 0 : kStatusBadArgument, source, line);
}

// Bottom i and top i of a layer or parameter, or a refusal when the description gave too few.
template <class T>
Tensor *requireTensor(const T &list, size_t i, const char *source, int line) {
  Tensor *t = i < list.size() ? list[i] : nullptr;
  requireSetting(t != nullptr, source, line);
  return t;
}

// A pair of map settings: each from its own key when either is present, else the shared key for
// both. Absent keys leave their targets.
inline void readPair(const ParamMap &m, const char *shared, const char *keyH, const char *keyW,
                     int32_t &h, int32_t &w) {
  if (m.has(keyH) || m.has(keyW)) {
    m.getInt(keyH, h);
    m.getInt(keyW, w);
  } else {
    m.getInt(shared, h);
    w = h;
  }
}

// A tensor's data, or null for a missing tensor (the operator then refuses the call).
inline void *dataOf(const Tensor *t) { return t ? t->getData() : nullptr; }

// An operator's four output dims (W first) into a tensor, keeping its element type.
inline void takeDims(Tensor &top, const int64_t *dims, const char *source, int line) {
  checkStatus(top.reshapeDims({dims[0], dims[1], dims[2], dims[3]}), source, line);
}

// Weights then bias, as the models store them: the bias values follow the weights when the bias
// term is set, else the bias is zeros.
inline uint64_t weightAndBiasCount(const Tensor &weight, bool biasTerm, int32_t outputs) {
  return static_cast<uint64_t>(weight.getCount()) + (biasTerm ? static_cast<uint64_t>(outputs) : 0);
}
inline void setWeightAndBias(Tensor &weight, Tensor &bias, bool biasTerm, const float *values) {
  weight.setMemoryData(values);
  if (biasTerm)
    bias.setMemoryData(values + weight.getCount());
  else
    bias.zeroMemory();
}
// The weight blob outermost extent first, then the bias blob.
inline std::vector<std::vector<int64_t>> weightAndBiasBlobs(const Tensor &weight, bool biasTerm,
                                                            int32_t outputs) {
  std::vector<std::vector<int64_t>> shapes = {
      {weight.dims[3], weight.dims[2], weight.dims[1], weight.dims[0]}};
  if (biasTerm) shapes.push_back({outputs});
  return shapes;
}

// Settings a model file gives as unsigned or 64-bit values that the operator records hold in 32 bits.
inline bool positive(int64_t v) { return v >= 1 && v <= INT32_MAX; }
inline bool nonNegative(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace yewwrapper
}  // namespace hpc

#endif
