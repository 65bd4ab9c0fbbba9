/*
 * Normalises each channel plane of each batch item by its own mean and variance, on the host.
 * createExecutor() copies the descriptors and settings and borrows the data pointers; execute()
 * makes two averaging passes over a plane and then a third that writes it. Scale and bias are
 * applied per channel when affine is set.
 */
#include "x86_arm/layers/instance_norm_x86_arm.h"

#include <cmath>
#include <new>

#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {

// The plane's average of f(x): blocks of eight each divided on their own, then the rest (one
// group of four first) divided once. The grouping fixes the rounding the results are known by.
template <class F>
float planeAverage(const float *x, size_t n, float d, F f) {
  float avg = 0.0f;
  size_t i = 0;
  // d is the full plane size, so the separately divided parts add up to the average. A plane of 14
  // values gives one block of eight, then a group of four and two singles whose sum is divided
  // once.
  for (; i + 8 <= n; i += 8) {
    float s = 0.0f;
    for (size_t k = 0; k < 8; ++k) s = s + f(x[i + k]);
    avg += s / d;
  }
  if (i == n) return avg;
  float rest = 0.0f;
  if (n - i >= 4) {
    rest = rest + f(x[i]) + f(x[i + 1]) + f(x[i + 2]) + f(x[i + 3]);
    i += 4;
  }
  for (; i < n; ++i) rest = rest + f(x[i]);
  return avg + rest / d;
}

}  // namespace

Executor *InstanceNormX86_ARM::createExecutor(Executor *reuse) {
  // The cast is unchecked, so an executor offered for reuse must already be of this class.
  auto *e = reuse ? static_cast<InstanceNormExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) InstanceNormExecutorX86_ARM();
  if (!e) return nullptr;
  auto *p = static_cast<InstanceNormParameterX86_ARM *>(parameter);
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  e->affine = p->affine;
  e->eps = p->eps;
  // These point into the parameter's own blobs, so the parameter must stay alive while the
  // executor is used.
  e->scale = p->affine ? static_cast<const float *>(p->scale.getData()) : nullptr;
  e->bias = p->affine ? static_cast<const float *>(p->bias.getData()) : nullptr;
  return e;
}

void InstanceNormExecutorX86_ARM::execute() {
  // Other element types are left alone.
  if (in.data_type != ELEM_FLOAT32 || !inData || !outData) return;
  const size_t plane = static_cast<size_t>(in.dims[0] * in.dims[1]);
  const size_t C = static_cast<size_t>(in.dims[2]), N = static_cast<size_t>(in.dims[3]);
  const float d = static_cast<float>(plane);
  const auto *src = static_cast<const float *>(inData);
  auto *dst = static_cast<float *>(outData);
  for (size_t n = 0; n < N; ++n)
    for (size_t c = 0; c < C; ++c) {
      // Planes are stored channel by channel within an item: with C = 3, item 1 and channel 2 is
      // plane 5.
      const float *x = src + (n * C + c) * plane;
      float *y = dst + (n * C + c) * plane;
      const float mean = planeAverage(x, plane, d, [](float v) { return v; });
      // This divides by the number of values, not by one less.
      const float var =
          planeAverage(x, plane, d, [mean](float v) { return (v - mean) * (v - mean); });
      // With a positive eps, a constant plane (variance 0) gives zeros before the bias instead of
      // dividing by zero.
      const float root = std::sqrt(var + eps);
      if (affine) {
        const float s = scale[c], b = bias[c];
        // Multiplying before dividing is part of the rounding; folding s / root into one factor
        // can change the last bits.
        for (size_t i = 0; i < plane; ++i) y[i] = (x[i] - mean) * s / root + b;
      } else {
        for (size_t i = 0; i < plane; ++i) y[i] = (x[i] - mean) / root;
      }
    }
}

}  // namespace yewwrapper
}  // namespace hpc
