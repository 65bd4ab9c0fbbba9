// "Unpooling": spreads each input value over a larger plane by the max, average or tile rule.
#include "x86_arm/layers/unpooling_x86_arm.h"

#include <algorithm>
#include <cmath>

#include "parameters/unpooling_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/unpooling_x86_arm";
}  // namespace

// Holds the settings and raw pointers that createExecutor fills in; execute reads nothing from the
// layer itself.
class UnpoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kRefusedLine = 30;
    constexpr int kRefusedLine2 = 70;
    if (dataType != ELEM_FLOAT32) checkStatus(1, kSource, kRefusedLine);
    if (!in || !out) return;
    // The max rule writes at most one cell per input and the other rules add to what is there, so
    // the plane must start at zero.
    std::fill(out, out + outCount, 0.0f);
    const int64_t planes = C * N;
    bool outside = false;
    for (int64_t pl = 0; pl < planes; ++pl) {
      const float *x = in + pl * H * W;
      // The mask is indexed like the input, one position per input value, counted within a single
      // output plane.
      const float *m = mask ? mask + pl * H * W : nullptr;
      float *y = out + pl * OH * OW;
      for (int64_t r = 0; r < H; ++r)
        for (int64_t q = 0; q < W; ++q) {
          const float v = x[r * W + q];
          if (method == UNPOOL_MAX) {
            if (m) {
              // The mask comes with the data: a position off the plane is not written.
              const float at = m[r * W + q];
              // Written as a negated range test so that a NaN position fails it too and never
              // reaches the integer cast.
              if (!(at >= 0.0f && at < static_cast<float>(OH * OW))) {
                // Only noted here, so the remaining values are still placed before the status is
                // raised at the end.
                outside = true;
                continue;
              }
              y[static_cast<int64_t>(at)] = v;
            } else {
              // Without a mask the value goes to the window's top left corner, clamped to the
              // plane: r 0 with padH 1 gives -1, which becomes 0. When two inputs land on one
              // cell, the later one wins.
              const int64_t oy = std::max<int64_t>(std::min(r * strideH - padH, OH - 1), 0);
              const int64_t ox = std::max<int64_t>(std::min(q * strideW - padW, OW - 1), 0);
              y[oy * OW + ox] = v;
            }
            continue;
          }
          int64_t hs = r * strideH - padH, ws = q * strideW - padW;
          // The end may reach into the far padding, and pool is taken before the clipping below,
          // so padded cells count in the average. With kernel 3, stride 2, pad 1 and a 4x4 output,
          // the first window spans -1 to 2 each way: pool is 9, yet only 4 cells are written, each
          // with v / 9.
          int64_t he = std::min(hs + kernelH, OH + padH), we = std::min(ws + kernelW, OW + padW);
          const float pool = static_cast<float>((he - hs) * (we - ws));
          hs = std::max<int64_t>(hs, 0);
          ws = std::max<int64_t>(ws, 0);
          he = std::min(he, OH);
          we = std::min(we, OW);
          // Any method other than max and average adds the whole value to each cell; overlapping
          // windows sum up.
          const float add = method == UNPOOL_AVE ? v / pool : v;
          for (int64_t a = hs; a < he; ++a)
            for (int64_t b = ws; b < we; ++b) y[a * OW + b] += add;
        }
    }
    if (outside) checkStatus(7, kSource, kRefusedLine2);
  }

  int32_t method = UNPOOL_MAX;
  int64_t kernelH = 1, kernelW = 1, padH = 0, padW = 0, strideH = 1, strideW = 1;
  int64_t W = 0, H = 0, C = 0, N = 0, OW = 0, OH = 0;
  int32_t dataType = 0;
  const float *in = nullptr;
  const float *mask = nullptr;
  float *out = nullptr;
  int64_t outCount = 0;
};

Executor *UnpoolingX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 85;
  auto *e = executorFor<UnpoolingExecutorX86_ARM>(reuse);
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<UnpoolingParameterBase>(*this, kSource, kParameterOfLine);
  e->method = p.method;
  e->kernelH = p.kernelH, e->kernelW = p.kernelW;
  e->padH = p.padH, e->padW = p.padW;
  e->strideH = p.strideH, e->strideW = p.strideW;
  const Tensor &b = *bottoms[0];
  const Tensor &t = *tops[0];
  e->W = b.dims[0], e->H = b.dims[1], e->C = b.dims[2], e->N = b.dims[3];
  e->OW = t.dims[0], e->OH = t.dims[1];
  // Channels and batch must agree, because execute walks both planes with one index; otherwise in
  // stays null and execute returns without writing.
  const bool fits = t.dims[2] == b.dims[2] && t.dims[3] == b.dims[3];
  e->dataType = b.data_type == ELEM_FLOAT32 && t.data_type == ELEM_FLOAT32 ? ELEM_FLOAT32 : 0;
  e->in = fits ? static_cast<const float *>(b.getData()) : nullptr;
  // A second bottom that is not FLOAT32 is ignored, and the max rule then derives positions from
  // stride and padding.
  e->mask = bottoms.size() >= 2 && bottoms[1]->data_type == ELEM_FLOAT32
                ? static_cast<const float *>(bottoms[1]->getData())
                : nullptr;
  e->out = static_cast<float *>(t.getData());
  e->outCount = t.count;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
