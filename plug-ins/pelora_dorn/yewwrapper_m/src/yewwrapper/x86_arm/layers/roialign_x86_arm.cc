/*
 * Pools each region by taking, per bin, the maximum of the bilinearly interpolated feature map
 * over the bin's continuous area. Between grid lines that surface is linear along either axis, so
 * its maximum lies on a grid point, where a bin edge crosses a grid line, or at a bin corner. The
 * run tests these three groups in turn and needs no sampling density. The layer beforehand shapes
 * the tops through its parameter and copies sizes and borrowed pointers into the executor.
 */
#include "x86_arm/layers/roialign_x86_arm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "layers/detection_common.h"
#include "parameters/roialign_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/roialign_x86_arm";
// Far beyond any map: loop ends are limited to this before they are clamped to the map.
constexpr int64_t kFar = int64_t{1} << 40;

const ROIAlignParameterBase &settings(const Layer &layer) {
  return *static_cast<const ROIAlignParameterBase *>(layer.getParameter());
}

// One side of a bin along one axis: the two lines a fractional boundary lies between and the
// weight of the first.
struct Side {
  int64_t a, b;
  float wa;
};
}  // namespace

void ROIAlignBase::reshape() {
  constexpr int kShapeTopsLine = 20;
  settings(*this).shapeTops(bottoms, tops, kSource, kShapeTopsLine);
}

Executor *ROIAlignX86_ARM::createExecutor(Executor *reuse) {
  // The cast is unchecked: reuse must be an executor of the float instantiation.
  auto *e = reuse ? static_cast<ROIAlignExecutorX86_ARM<float> *>(reuse)
                  : new (std::nothrow) ROIAlignExecutorX86_ARM<float>();
  if (!e || !wired(*this, 2, 1)) return e;
  const ROIAlignParameterBase &p = settings(*this);
  const Tensor &in = *bottom(0), &regions = *bottom(1), &out = *top(0);
  e->bottomData = static_cast<const float *>(in.getData());
  e->regionData = static_cast<const float *>(regions.getData());
  e->regions = regions.dims[3];
  e->batches = int32_t(in.dims[3]);
  e->channels = int32_t(in.dims[2]);
  e->height = int32_t(in.dims[1]);
  e->width = int32_t(in.dims[0]);
  e->topCount = out.getCount();
  e->spatial_scale = p.spatial_scale;
  e->pooled_h = p.pooled_h;
  e->pooled_w = p.pooled_w;
  e->topData = static_cast<float *>(out.getData());
  // The product of the three inner dims is the step, whichever of them holds the region's values.
  e->regionStride = regions.dims[0] * regions.dims[1] * regions.dims[2];
  return e;
}

template <class T>
void ROIAlignExecutorX86_ARM<T>::execute() {
  constexpr int kReadRegionLine = 60;
  const T lowest = -FLT_MAX;
  for (int64_t i = 0; i < topCount; ++i) topData[i] = lowest;
  const int64_t H = height, W = width, C = channels;
  const float s = spatial_scale;
  for (int64_t r = 0; r < regions; ++r) {
    const Region g =
        readRegion(regionData, regionStride, r, true, batches, kSource, kReadRegionLine);
    const float ys = s * g.y1, xs = s * g.x1;
    // No + 1 here: the far corner is a plain coordinate. An inverted region shrinks to size zero
    // and its bins become points.
    const float rh = std::max(s * g.y2 - ys, 0.0f), rw = std::max(s * g.x2 - xs, 0.0f);
    const float bh = rh / float(pooled_h), bw = rw / float(pooled_w);
    for (int64_t c = 0; c < C; ++c) {
      const T *plane = bottomData + (g.batch * C + c) * H * W;
      // Clamping repeats the border, so lines such as -1 or H, which the sides below may name,
      // stay readable.
      auto at = [&](int64_t y, int64_t x) {
        y = std::min(std::max(y, int64_t{0}), H - 1);
        x = std::min(std::max(x, int64_t{0}), W - 1);
        return plane[y * W + x];
      };
      for (int64_t ph = 0; ph < pooled_h; ++ph)
        for (int64_t pw = 0; pw < pooled_w; ++pw) {
          const float hs = float(ph) * bh + ys, he = float(ph + 1) * bh + ys;
          const float ws = float(pw) * bw + xs, we = float(pw + 1) * bw + xs;
          // The integer lines inside the bin. With s = 0.5, x1 = 3, x2 = 13 and pooled_w = 2, bin
          // 0 spans 1.5 to 4 and gives columns 2 to 4. A bin from 1.2 to 1.8 gives 2 to 1, meaning
          // none.
          const int64_t r0 = ceilIn(hs, -kFar, kFar), r1 = floorIn(he, -kFar, kFar);
          const int64_t c0 = ceilIn(ws, -kFar, kFar), c1 = floorIn(we, -kFar, kFar);
          // Reads clamp to the map, so a range past it repeats the border line: visit each
          // distinct line once.
          const int64_t y0 = std::min(std::max(r0, int64_t{0}), H - 1);
          const int64_t y1 = std::min(std::max(r1, int64_t{0}), H - 1);
          const int64_t x0 = std::min(std::max(c0, int64_t{0}), W - 1);
          const int64_t x1 = std::min(std::max(c1, int64_t{0}), W - 1);
          // Must use the unclamped ends. With H = 10, r0 = 12 and r1 = 11 hold no line, yet both
          // clamp to 9 and would look like one.
          const bool rows = r0 <= r1, cols = c0 <= c1;
          T m = lowest;
          if (rows && cols)
            for (int64_t y = y0; y <= y1; ++y)
              for (int64_t x = x0; x <= x1; ++x) m = std::max(m, at(y, x));
          // The weight belongs to the line before the boundary. A start of 1.5 has c0 = 2 and
          // mixes columns 1 and 2 by 0.5 each. A boundary exactly on a line puts its full weight
          // on that line, so the corners below need no special case.
          const Side top{r0 - 1, r0, float(r0) - hs}, bottom{r1, r1 + 1, float(r1) + 1 - he};
          const Side left{c0 - 1, c0, float(c0) - ws}, right{c1, c1 + 1, float(c1) + 1 - we};
          // An edge that falls on a grid line was already covered by the grid points, so only
          // fractional edges are tested.
          const bool fracTop = hs < float(r0), fracBottom = float(r1) < he;
          const bool fracLeft = ws < float(c0), fracRight = float(c1) < we;
          // Value where a horizontal bin edge crosses column x; alongCol is the counterpart for a
          // vertical edge and row y.
          auto alongRow = [&](const Side &v, int64_t x) {
            return T(v.wa) * at(v.a, x) + T(1 - v.wa) * at(v.b, x);
          };
          auto alongCol = [&](const Side &u, int64_t y) {
            return T(u.wa) * at(y, u.a) + T(1 - u.wa) * at(y, u.b);
          };
          if (cols)
            for (int64_t x = x0; x <= x1; ++x) {
              if (fracTop) m = std::max(m, alongRow(top, x));
              if (fracBottom) m = std::max(m, alongRow(bottom, x));
            }
          if (rows)
            for (int64_t y = y0; y <= y1; ++y) {
              if (fracLeft) m = std::max(m, alongCol(left, y));
              if (fracRight) m = std::max(m, alongCol(right, y));
            }
          // Corners are tested for every bin, and are the only candidates when a bin holds no line
          // on either axis.
          for (const Side *v : {&top, &bottom})
            for (const Side *u : {&left, &right}) {
              const T corner = T(v->wa) * (T(u->wa) * at(v->a, u->a) + T(1 - u->wa) * at(v->a, u->b)) +
                               T(1 - v->wa) * (T(u->wa) * at(v->b, u->a) + T(1 - u->wa) * at(v->b, u->b));
              m = std::max(m, corner);
            }
          // m stays at lowest when no candidate compares greater, for instance when all are NaN,
          // because std::max then keeps m; such a cell becomes 0.
          topData[((r * C + c) * pooled_h + ph) * pooled_w + pw] = m == lowest ? T(0) : m;
        }
    }
  }
}

// The template's body is in this source file, so the float version is instantiated here for other
// units to link to.
template class ROIAlignExecutorX86_ARM<float>;

}  // namespace yewwrapper
}  // namespace hpc
