/*
 * Provides the tensor checks, weight loading and dim reduction used by the normalisation classes.
 * For a reduction, a parse method collects dim entries and setStatisticsFlags turns them into
 * flags; inferShape then validates those flags before statisticsShape derives the top's dims. Bad
 * entries are therefore recorded during parsing and refused only at shape inference.
 */
#include "parameters/normalisation_common.h"

#include <cstring>

#include "log.h"

namespace hpc {
namespace yewwrapper {

ParamMap settingsBlock(const ParamMap &layer, const char *key) {
  ParamMap block;
  layer.getMap(key, block);
  return block;
}

void requireTensors(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                    size_t minBottoms, const char *source, int line) {
  bool ok = bottoms.size() >= minBottoms && !tops.empty() && tops[0];
  // Sizes were tested first, so this never indexes past the list. Bottoms beyond minBottoms are
  // not looked at.
  for (size_t i = 0; ok && i < minBottoms; ++i) ok = bottoms[i] != nullptr;
  if (ok) return;
  logLine(stderr, source, line, "needs %zu input(s) and an output, has %zu and %zu\n", minBottoms,
          bottoms.size(), tops.size());
  throw check_error{7};
}

void shapeWeight(Tensor &t, int64_t w, int64_t h, int64_t c, int64_t n, const char *source,
                 int line) {
  checkStatus(t.reshape4d(w, h, c, n), source, line);
  t.allocate();
}

void shapeWeight1d(Tensor &t, int64_t n, const char *source, int line) {
  checkStatus(t.reshape1d(n), source, line);
  t.allocate();
}

const float *takeWeights(Tensor &t, const float *src) {
  // A negative count would wrap to a huge unsigned number, so it becomes 0.
  const uint64_t n = t.getCount() > 0 ? static_cast<uint64_t>(t.getCount()) : 0;
  Memory *m = t.getMemory();
  if (n && m && m->getData() && m->getSize() >= n * sizeof(float))
    m->copyFrom(src, n * sizeof(float));
  // Moves on by n even when nothing was copied, so the next tensor still reads from its own place
  // in src.
  return src + n;
}


void reshapeTop(Tensor *top, const Tensor *bottom, const Dims4 &dims, const char *source,
                int line) {
  // An in-place top is the bottom itself, so its dims are left alone.
  if (top == bottom) return;
  checkStatus(top->reshapeDims(dims), source, line);
}

void setStatisticsFlags(StatisticsFlags &s, const std::vector<int32_t> &entries, bool keepdim) {
  // Clearing first keeps a second parse from inheriting the flags of an earlier one.
  memset(s.flags, 0, sizeof(s.flags));
  s.outOfRange = 0;
  s.keepdim = keepdim ? 1 : 0;
  for (int32_t d : entries) {
    if (d < 0 || d > 3) {
      s.outOfRange = 1;
      continue;
    }
    // Entries count from the outermost dim and flags from the innermost: entry 3 (W) sets
    // flags[0], entry 0 (N) sets flags[3]. A repeated entry sets the same flag again.
    s.flags[3 - d] = 1;
  }
}

void checkStatisticsFlags(const StatisticsFlags &s, const char *type, const char *source,
                          int line) {
  // No flag at all reduces nothing: each value is its own mean.
  int first = -1, last = -1, flagged = 0;
  for (int i = 0; i < 4; ++i) {
    if (!s.flags[i]) continue;
    if (first < 0) first = i;
    last = i;
    ++flagged;
  }
  // A run has no gaps when its span equals its flag count. H and C (1, 2) span 2 with 2 flags and
  // pass; W and C (0, 2) span 3 with 2 flags and are refused.
  if (!s.outOfRange && (flagged == 0 || last - first + 1 == flagged)) return;
  logLine(stderr, source, line, "%s needs dims from 0 to 3 that form one run of neighbours\n",
          type);
  throw check_error{7};
}

Dims4 statisticsShape(const StatisticsFlags &s, const Dims4 &in) {
  return {s.flags[0] ? 1 : in.w, s.flags[1] ? 1 : in.h, s.flags[2] ? 1 : in.c,
          s.flags[3] ? 1 : in.n};
}

void StatisticsParameter::parseParamMap(const ParamMap &layer) {
  const ParamMap m = settingsBlock(layer, settingsKey());
  std::vector<int32_t> dims;
  int32_t d = 0;
  // Reads entries by index until the first one getIntAt cannot give.
  for (size_t i = 0; m.getIntAt("dim", i, d); ++i) dims.push_back(d);
  bool keepdim = true;
  m.getBool("keepdim", keepdim);
  setStatisticsFlags(stats, dims, keepdim);
}

void StatisticsParameter::parseCaffe(const caffe::LayerParameter &layer) {
  std::vector<int32_t> dims;
  bool keepdim = true;
  readCaffe(layer, dims, keepdim);
  setStatisticsFlags(stats, dims, keepdim);
}

void StatisticsParameter::inferShape() {
  constexpr int kTensorsLine = 20;
  constexpr int kMessageLine = 23;
  constexpr int kCheckStatisticsFlagsLine = 25;
  constexpr int kShapeLine = 27;
  requireTensors(bottoms, tops, 1, source(), kTensorsLine);
  // A false keepdim is only logged: the reduced dims still stay in the shape as 1.
  if (!stats.keepdim)
    logLine(stderr, source(), kMessageLine, "%s only support keepdim = true\n", typeName());
  checkStatisticsFlags(stats, typeName(), source(), kCheckStatisticsFlagsLine);
  reshapeTop(tops[0], bottoms[0], statisticsShape(stats, dimsOf(*bottoms[0])), source(),
             kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
