// The plain parts of the normalisation family: the row table, the workspace sizes and the
// instance normalisation plane (chunk sums in single precision, the output in double).
#include <math.h>
#include <string.h>

#include "yew/neuron/runtime/x86/generated/norm.h"

namespace yew::neuron::runtime::x86::norm {
namespace {

constexpr uint64_t flagOfLanes(int lanes) { return lanes == 8 ? 0x40 : lanes == 4 ? 0x1 : 0; }

}  // namespace

const NormRow kNormRows[] = {
#define YNCR_NORM(entry, operation, set, lanes) \
  {#entry, #operation, #set, lanes, flagOfLanes(lanes), reinterpret_cast<void (*)()>(entry)},
#include "yew/neuron/runtime/x86/generated/norm_kernels.inc"
#undef YNCR_NORM
};
const int kNormRowCount = sizeof kNormRows / sizeof kNormRows[0];

const NormRow *widestRow(const char *operation, uint64_t isaMask) {
  const NormRow *best = nullptr;
  for (int i = 0; i < kNormRowCount; ++i) {
    const NormRow &r = kNormRows[i];
    if (strcmp(r.operation, operation) != 0) continue;
    if (r.isaFlag != 0 && (isaMask & r.isaFlag) == 0) continue;
    if (!best || r.lanes > best->lanes) best = &r;
  }
  return best;
}

}  // namespace yew::neuron::runtime::x86::norm

extern "C" {

int64_t bn_fp32_nchw_workspace_bytes(const int32_t *c) { return 8 * int64_t(*c); }

int64_t bn_fp32_n16chw_workspace_bytes(const int32_t *c) {
  return 8 * int64_t(16 * ((*c + 15) / 16));
}

int64_t lrn_fp32_workspace_bytes(const int32_t *n, const int32_t *c, const int32_t *h,
                                 const int32_t *w, const int32_t *local_size) {
  // Both products in int32 as the entry forms them; the caller keeps them in range.
  const int32_t squares = int32_t(uint32_t(*local_size + *c - 1) * uint32_t(*w) * uint32_t(*h));
  const int32_t energies =
      int32_t(uint32_t(*n) * uint32_t(*w) * uint32_t(*h) * uint32_t(*c));
  return 4 * (int64_t(squares) + 2 * int64_t(energies));
}

void instance_norm_fp32_plane(uint64_t count, bool affine, const float *src, float gamma,
                              float beta, float *dst, float eps) {
  const float d = float(count);
  const uint64_t chunks = count / 8, body = chunks * 8;
  float m = 0.0f;
  for (uint64_t q = 0; q < chunks; ++q) {
    float t = 0.0f;
    for (int i = 0; i < 8; ++i) t = t + src[q * 8 + i];
    m = m + t / d;
  }
  float u = 0.0f;
  for (uint64_t i = body; i < count; ++i) u = u + src[i];
  const float mean = m + u / d;
  float v = 0.0f;
  for (uint64_t q = 0; q < chunks; ++q) {
    float t = 0.0f;
    for (int i = 0; i < 8; ++i) {
      const float e = src[q * 8 + i] - mean;
      t = t + e * e;
    }
    v = v + t / d;
  }
  float r = 0.0f;
  for (uint64_t i = body; i < count; ++i) {
    const float e = src[i] - mean;
    r = r + e * e;
  }
  const float var = v + r / d;
  const double root = sqrt(double(var + eps));
  // Each value is read before its own position is written, so the planes may overlap.
  for (uint64_t i = 0; i < count; ++i) {
    const float x = src[i] - mean;
    dst[i] = affine ? float(double(x * gamma) / root + double(beta)) : float(double(x) / root);
  }
}

}  // extern "C"
