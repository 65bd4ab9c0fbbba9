/*
 * Normalises each channel as (x - mean) / sqrt(var + eps) * slope + bias. reshape checks that the
 * weight tensor holds four values per channel, and prepare reserves one workspace for all
 * temporaries. createExecutor copies descriptors and pointers, and execute carves up that
 * workspace, so its layout and the size from prepare must change together.
 */
#include "x86_arm/layers/zxybn_x86_arm.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "log.h"
#include "parameters/normalisation_common.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/zxybn_x86_arm";
// The matrix products want their workspace on this boundary, which the floats before it need not
// end on.
constexpr uint64_t kGemmAlign = 32;

// Sizes are size_t so that the products are not formed in 32-bit dims. For W 4, H 2, C 3, N 2,
// floats() gives 3 + 8 + 56 = 67, the sum of T 48, B 6, V 3, ONES_S 8 and ONES_N 2.
struct Geometry {
  size_t W, H, C, N;
  size_t plane() const { return W * H; }
  size_t count() const { return W * H * C * N; }
  // T, B, V, ONES_S, ONES_N in floats.
  size_t floats() const { return C + N * (C + 1) + plane() * (C * N + 1); }
};

Geometry geometryOf(const yew_x86_tensor_desc &t) {
  return {static_cast<size_t>(t.dims[0]), static_cast<size_t>(t.dims[1]),
          static_cast<size_t>(t.dims[2]), static_cast<size_t>(t.dims[3])};
}

// Unchecked cast: the layer must carry a ZXYBNParameterX86_ARM.
ZXYBNParameterX86_ARM *params(const Layer &layer) {
  return static_cast<ZXYBNParameterX86_ARM *>(layer.parameter);
}
}  // namespace

void ZXYBNBase::reshape() {
  constexpr int kTensorsLine = 36;
  constexpr int kRefusedLine = 39;
  constexpr int kShapeLine = 40;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  const Tensor *in = bottom(0);
  // The count of 4 x channels is what lets execute cut slope, bias, mean and var out of one array.
  if (in->data_type != ELEM_FLOAT32 || params(*this)->weight.getCount() != 4 * in->dims[2])
    checkStatus(7, kSource, kRefusedLine);
  reshapeTop(top(0), in, dimsOf(*in), kSource, kShapeLine);
}

void ZXYBNX86_ARM::prepare() {
  const Geometry g = geometryOf(*bottom(0));
  // The products run one after another and share a scratch area, so the largest request is enough.
  const int64_t gemm = std::max({yew_x86_sgemm_workspace_size(1, g.C * g.N, g.plane(), 1),
                                 yew_x86_sgemm_workspace_size(1, g.N, g.C, 1),
                                 yew_x86_sgemm_workspace_size(1, g.H, g.W, 1)});
  const uint64_t e = static_cast<uint64_t>(yew_x86_datatype_size(bottom(0)->data_type));
  // A negative size from the operator counts as 0. The extra kGemmAlign bytes cover the rounding
  // up in execute.
  workspaceSize = static_cast<uint64_t>(std::max<int64_t>(gemm, 0)) + e * g.floats() + kGemmAlign;
}

Executor *ZXYBNX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ZXYBNExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ZXYBNExecutorX86_ARM();
  if (!e) return nullptr;
  ZXYBNParameterX86_ARM *p = params(*this);
  e->in = *bottom(0);
  e->inData = static_cast<const float *>(bottom(0)->getData());
  e->weight = p->weight;
  e->weightData = static_cast<const float *>(p->weight.getData());
  e->outData = static_cast<float *>(top(0)->getData());
  e->workspace = workspace;
  e->frozen = p->frozen;
  e->momentum = p->momentum;
  e->eps = p->eps;
  return e;
}

void ZXYBNExecutorX86_ARM::execute() {
  const Geometry g = geometryOf(in);
  const size_t count = g.count(), plane = g.plane();
  // The temporaries lie back to back in the order T, B, V, onesS, onesN, with the matrix scratch
  // last.
  float *T = static_cast<float *>(workspace);
  float *B = T + count;
  float *V = B + g.N * g.C;
  float *onesS = V + g.C;
  float *onesN = onesS + plane;
  const uintptr_t end = reinterpret_cast<uintptr_t>(onesN + g.N);
  // Rounds up to the next multiple of 32: an end at 100 moves to 128, and one at 128 stays.
  float *gemm = reinterpret_cast<float *>((end + kGemmAlign - 1) & ~(kGemmAlign - 1));
  const float *slope = weightData, *bias = weightData + g.C, *mean = weightData + 2 * g.C,
              *var = weightData + 3 * g.C;

  yew_x86_vec_set(plane, 1.0f, onesS);
  yew_x86_vec_set(g.N, 1.0f, onesN);
  // T = alpha x v repeated over batch items and positions.
  auto broadcast = [&](const float *v, float alpha) {
    // The column of N ones times the row v gives B, one copy of v per batch item; the next product
    // stretches each entry of B over a plane. With v {5,7}, N 2 and plane 3, B is 5,7,5,7 and T
    // starts 5,5,5,7,7,7.
    yew_x86_sgemm(1, g.N, g.C, 1, 1.0f, 1, onesN, g.C, v, gemm, 0.0f, g.C, B);
    yew_x86_sgemm(1, g.N * g.C, plane, 1, alpha, 1, B, plane, onesS, gemm, 0.0f, plane, T);
  };
  yew_x86_vec_copy(g.C, mean, V);
  yew_x86_vec_set(count, 0.0f, T);
  // Alpha -1 makes the following addition subtract the mean. This is the only step that reads
  // inData; the later ones work in place on outData.
  broadcast(V, -1.0f);
  yew_x86_vec_add(count, inData, T, outData);
  yew_x86_vec_copy(g.C, var, V);
  // eps has to go in before the power, so that a zero variance with a positive eps still gives a
  // finite factor. A var of 0.24 with eps 0.01 gives 0.25, and the power -0.5 turns that into 2.
  yew_x86_vec_add_scalar(g.C, V, eps, V);
  yew_x86_vec_pow(g.C, V, -0.5f, V);
  broadcast(V, 1.0f);
  yew_x86_vec_mul(count, outData, T, outData);
  broadcast(slope, 1.0f);
  yew_x86_vec_mul(count, outData, T, outData);
  broadcast(bias, 1.0f);
  yew_x86_vec_add(count, outData, T, outData);
}

}  // namespace yewwrapper
}  // namespace hpc
