/*
 * Turns face landmarks into one box row per batch item in each of three tops: the mouth in top 0
 * and the eyes in tops 1 and 2. reshape sizes the tops through the parameter object,
 * createExecutor copies pointers, strides and settings, and execute works from those alone. A row
 * holds the batch index, then left, top, right and bottom.
 */
#include "x86_arm/layers/alignmenttoroi_x86_arm.h"

#include <algorithm>
#include <new>

#include "layers/detection_common.h"
#include "parameters/alignmenttoroi_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/alignmenttoroi_x86_arm";

const AlignmentToRoiParameterBase &settings(const Layer &layer) {
  return *static_cast<const AlignmentToRoiParameterBase *>(layer.getParameter());
}

// Truncation of a float to an integer value, stored back as a float; NaN gives 0.
float truncated(float v) {
  return float(truncIn(v, -(int64_t{1} << 31), int64_t{1} << 31));
}
}  // namespace

void AlignmentToRoiBase::reshape() {
  constexpr int kShapeTopsLine = 20;
  settings(*this).shapeTops(bottoms, tops, kSource, kShapeTopsLine);
}

Executor *AlignmentToRoiX86_ARM::createExecutor(Executor *reuse) {
  // The cast is not checked at run time, so reuse must be an executor that this class created.
  auto *e = reuse ? static_cast<AlignmentToRoiExecutorX86_ARM<float> *>(reuse)
                  : new (std::nothrow) AlignmentToRoiExecutorX86_ARM<float>();
  // A new executor returned here still has batches at 0, so running it does nothing.
  if (!e || !wired(*this, 1, 3)) return e;
  const AlignmentToRoiParameterBase &p = settings(*this);
  const Tensor &in = *bottom(0);
  e->batches = in.dims[3];
  e->bottomData = static_cast<const float *>(in.getData());
  // dims[3] counts the items, and the product of the other three is the distance in floats from
  // one item to the next.
  e->perItem = in.dims[0] * in.dims[1] * in.dims[2];
  e->topCount = 3;
  for (size_t i = 0; i < 3; ++i) e->topData[i] = static_cast<float *>(top(i)->getData());
  e->perTopItem = top(0)->dims[0] * top(0)->dims[1] * top(0)->dims[2];
  e->mouth_scale = p.mouth_scale;
  e->eye_scale = p.eye_scale;
  e->max_width = p.max_width;
  e->max_height = p.max_height;
  return e;
}

template <class T>
void AlignmentToRoiExecutorX86_ARM<T>::execute() {
  for (int64_t b = 0; b < batches; ++b) {
    const T *pts = bottomData + b * perItem;
    // Coordinates are interleaved, so landmark 84 lies at pts[168] and pts[169]. The highest
    // landmark used is 93, so an item needs at least 188 values.
    auto X = [&](int i) { return float(pts[2 * i]); };
    auto Y = [&](int i) { return float(pts[2 * i + 1]); };
    float cx[3], cy[3], side[3];
    {
      // The longer extent sets the square: 40 wide and 20 high with mouth_scale 1 gives a side of
      // 60.
      const float w = X(90) - X(84), h = Y(93) - Y(87);
      cx[0] = (X(84) + X(90)) * 0.5f;
      cy[0] = (Y(87) + Y(93)) * 0.5f;
      side[0] = float(double(std::max(w, h)) * 1.5) * mouth_scale;
    }
    // One row of landmark indices per eye: entries 1 and 5 give the vertical extent, the other
    // four the horizontal one.
    const int eyes[2][6] = {{33, 35, 37, 52, 55, 73}, {38, 40, 42, 58, 61, 76}};
    for (int e = 0; e < 2; ++e) {
      const int *q = eyes[e];
      const float a = std::min(X(q[0]), X(q[3])), z = std::min(X(q[2]), X(q[4]));
      const float w = z - a, h = Y(q[5]) - Y(q[1]);
      cx[e + 1] = (a + z) * 0.5f;
      cy[e + 1] = (Y(q[1]) + Y(q[5])) * 0.5f;
      side[e + 1] = float(double(eye_scale) * 1.2 * double(std::max(w, h)));
    }
    for (int t = 0; t < 3; ++t) {
      // The right and bottom edges start from the unclamped corner, so clipping at 0 does not
      // shift them: centre 20 and side 60 give x0 = -10, a stored left of 0 and a right of 50.
      const float x0 = cx[t] - side[t] * 0.5f, y0 = cy[t] - side[t] * 0.5f;
      T *row = topData[t] + b * perTopItem;
      row[0] = T(b);
      row[1] = T(truncated(std::max(x0, 0.0f)));
      row[2] = T(truncated(std::max(y0, 0.0f)));
      row[3] = T(truncated(std::min(x0 + side[t], float(max_width))));
      row[4] = T(truncated(std::min(y0 + side[t], float(max_height))));
    }
  }
}

// The body of execute is visible only in this source file, so another element type needs its own
// instantiation here.
template class AlignmentToRoiExecutorX86_ARM<float>;

}  // namespace yewwrapper
}  // namespace hpc
