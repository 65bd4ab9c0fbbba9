// "ReflectionPad": pads W and H with the mirror image of the plane, the edge not repeated.
#include "x86_arm/layers/reflectionpad_x86_arm.h"

#include <cstring>

#include "parameters/reflectionpad_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/reflectionpad_x86_arm";

// The source of output index k along an axis of extent s padded by p (p < s, checked).
int64_t reflected(int64_t k, int64_t s, int64_t p) {
  // With s = 4 and p = 2, outputs 0 to 7 read 2 1 0 1 2 3 2 1. A pad of s or more would index
  // outside the axis.
  if (k < p) return p - k;
  if (k < p + s) return k - p;
  return p + 2 * s - k - 2;
}

// Moves elements without arithmetic, so T only has to match the element size.
template <class T>
void padPlanes(const T *x, T *y, int64_t W, int64_t H, int64_t planes, int64_t pw, int64_t ph) {
  const int64_t OW = W + 2 * pw, OH = H + 2 * ph;
  for (int64_t pl = 0; pl < planes; ++pl)
    for (int64_t k = 0; k < OH; ++k) {
      // Each output row is built from one source row, so the corners come out mirrored on both
      // axes.
      const T *src = x + (pl * H + reflected(k, H, ph)) * W;
      T *dst = y + (pl * OH + k) * OW;
      for (int64_t j = 0; j < pw; ++j) dst[j] = src[pw - j];
      memcpy(dst + pw, src, static_cast<size_t>(W) * sizeof(T));
      for (int64_t j = pw + W; j < OW; ++j) dst[j] = src[reflected(j, W, pw)];
    }
}
}  // namespace

class ReflectionPadExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kMessageLine = 70;
    // An executor that was never bound has null pointers and does nothing here.
    if (!bottom || !bottomData || !topData) return;
    const int64_t W = bottom->dims[0], H = bottom->dims[1];
    // Channels and batch items are padded alike, so they fold into one count.
    const int64_t planes = bottom->dims[2] * bottom->dims[3];
    // Unsigned integers of the same width copy the bit patterns unchanged, NaNs included.
    if (bottom->data_type == ELEM_FLOAT32)
      padPlanes(static_cast<const uint32_t *>(bottomData), static_cast<uint32_t *>(topData), W, H,
                planes, padW, padH);
    else if (bottom->data_type == ELEM_FLOAT16)
      padPlanes(static_cast<const uint16_t *>(bottomData), static_cast<uint16_t *>(topData), W, H,
                planes, padW, padH);
    else
      logLine(stderr, kSource, kMessageLine,
              "RefectionPad only supports FLOAT16 && FLOAT32 now.\n\n");
  }

  int32_t padW = 0;
  int32_t padH = 0;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

Executor *ReflectionPadX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 85;
  auto *e = executorFor<ReflectionPadExecutorX86_ARM>(reuse);
  // With no bottom or no top, the executor is returned without new bindings.
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<ReflectionPadParameterBase>(*this, kSource, kParameterOfLine);
  e->padW = p.padW;
  e->padH = p.padH;
  // The tensor is held by pointer and its dims are read at run time, but the data pointer is fixed
  // here; reallocated memory needs a new call.
  e->bottom = bottoms[0];
  e->bottomData = bottoms[0]->getData();
  e->top = tops[0];
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
