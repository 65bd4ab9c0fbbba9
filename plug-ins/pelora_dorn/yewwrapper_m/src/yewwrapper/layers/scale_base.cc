/*
 * Gives top 0 the dims of bottom 0 and finds which run of axes the factors cover. The factor count
 * comes from bottom 1 or from the scale stored in the parameter. A count that differs from the
 * described axes is only logged at first; the final comparison in reshape turns a difference that
 * remains into a status 7 failure.
 */
#include "layers/scale_base.h"

#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/scale_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/scale_base";

// Product of d[from .. to - 1]; positions outside the four dims count as 1.
uint64_t product(const int64_t *d, int64_t from, int64_t to) {
  uint64_t p = 1;
  for (int64_t i = from; i < to; ++i)
    if (i >= 0 && i < 4) p *= static_cast<uint64_t>(d[i]);
  return p;
}
}  // namespace

void ScaleBase::reshape() {
  constexpr int kTensorsLine = 15;
  constexpr int kMessageLine = 38;
  constexpr int kMessageLine2 = 23;
  constexpr int kMessageLine3 = 42;
  constexpr int kShapeLine = 46;
  constexpr int kRefusedLine = 51;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  const auto *p = static_cast<ScaleParameterBase *>(parameter);
  const Tensor *in = bottom(0);
  // The tensor stores its dims W first, so they are reversed here to let axis 0 mean N.
  const int64_t d[4] = {in->dims[3], in->dims[2], in->dims[1], in->dims[0]};  // N, C, H, W
  const int64_t a = p->axis;
  int64_t k = p->numAxes;
  const uint64_t P = product(d, a, a + k);
  uint64_t factors = 0;
  if (p->factorsFromInput()) {
    const uint64_t E = static_cast<uint64_t>(bottom(1)->getCount());
    factors = E;
    // Bottom 1 overrides numAxes: the axis count is taken again as the shortest run from a whose
    // product is E. With d = {2, 3, 4, 5}, a = 1 and E = 12, running goes 3, 12, so k = 2, outer =
    // 2 and inner = 5.
    if (P != E) {
      uint64_t running = 1;
      bool matched = false;
      for (int64_t i = a; i < 4 && !matched; ++i) {
        if (i >= 0) running *= static_cast<uint64_t>(d[i]);
        if (running == E) {
          k = i - a + 1;
          matched = true;
        }
      }
      if (!matched)
        logLine(stderr, kSource, kMessageLine, "Scale dimensions mismatch %zu\n",
                static_cast<size_t>(running));
    }
  } else {
    factors = static_cast<uint64_t>(p->scale.getCount());
    if (P != factors)
      logLine(stderr, kSource, kMessageLine2, "Scale dimensions mismatch %zu\n",
              static_cast<size_t>(P));
    if (bottoms.size() > 2)
      logLine(stderr, kSource, kMessageLine3, "Scale input size error: %zu\n", bottoms.size());
  }
  reshapeTop(top(0), in, dimsOf(*in), kSource, kShapeLine);
  outer = product(d, 0, a);
  scaleCount = product(d, a, a + k);
  inner = product(d, a + k, 4);
  // An unmatched E leaves k as described, so it fails here after its log line.
  if (factors != scaleCount ||
      (p->biasTerm && static_cast<uint64_t>(p->bias.getCount()) != scaleCount))
    checkStatus(7, kSource, kRefusedLine);
}

}  // namespace yewwrapper
}  // namespace hpc
