/*
 * Shapes the mean and variance layers and computes them on the host. StatisticsLayer::reshape
 * copies the reduce flags into the layer and shapes the top; fillStatisticsExecutor then snapshots
 * flags, dims and data pointers, and execute works from that snapshot alone. So reshape has to run
 * before an executor is filled.
 */
#include "layers/normalisation_common.h"

#include <cstring>

#include "log.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

// Adds count values spaced step apart in groups of four, then the rest one by one.
template <class F>
float groupedSum(const float *x, uint64_t count, uint64_t step, F f) {
  float sum = 0.0f;
  uint64_t j = 0;
  // Adds left to right, in the same order as the loop below; a count of 6 takes values 0 to 3 here
  // and 4 and 5 there.
  for (; j + 4 <= count; j += 4)
    sum = sum + f(x[j * step]) + f(x[(j + 1) * step]) + f(x[(j + 2) * step]) + f(x[(j + 3) * step]);
  for (; j < count; ++j) sum = sum + f(x[j * step]);
  return sum;
}

}  // namespace

void StatisticsLayer::reshape() {
  constexpr int kTensorsLine = 12;
  constexpr int kMessageLine = 17;
  constexpr int kCheckStatisticsFlagsLine = 18;
  constexpr int kRefusedLine = 19;
  constexpr int kShapeLine = 20;
  requireTensors(bottoms, tops, 1, source_, kTensorsLine);
  const auto *p = static_cast<StatisticsParameter *>(parameter);
  memcpy(flags, p->stats.flags, sizeof(flags));
  keepdim = p->stats.keepdim;
  // A cleared keepdim is just logged at this point; control goes on to the checks below.
  if (!keepdim)
    logLine(stderr, source_, kMessageLine, "%s only support keepdim = true\n", typeName_);
  checkStatisticsFlags(p->stats, typeName_, source_, kCheckStatisticsFlagsLine);
  if (bottom(0)->data_type != ELEM_FLOAT32) checkStatus(7, source_, kRefusedLine);
  reshapeTop(top(0), bottom(0), statisticsShape(p->stats, dimsOf(*bottom(0))), source_, kShapeLine);
}

Executor *fillStatisticsExecutor(StatisticsLayer &layer, StatisticsExecutor *e) {
  if (!e) return nullptr;
  const Tensor *in = layer.bottom(0);
  e->context = layer.parameter->context;
  e->W = static_cast<uint64_t>(in->dims[0]);
  e->H = static_cast<uint64_t>(in->dims[1]);
  e->C = static_cast<uint64_t>(in->dims[2]);
  e->N = static_cast<uint64_t>(in->dims[3]);
  memcpy(e->flags, layer.flags, sizeof(e->flags));
  e->inData = static_cast<const float *>(in->getData());
  e->outData = static_cast<float *>(layer.top(0)->getData());
  return e;
}

void StatisticsExecutor::execute() {
  const uint64_t d[4] = {W, H, C, N};
  // Finds one unbroken run [first, end) of flagged dims. With W=4, H=3, C=2, N=1 and H alone
  // flagged, inner is 4, count 3 and outer 2.
  int first = 0;
  while (first < 4 && !flags[first]) ++first;
  int end = first;
  while (end < 4 && flags[end]) ++end;
  uint64_t inner = 1, count = 1, outer = 1;
  for (int i = 0; i < first; ++i) inner *= d[i];
  for (int i = first; i < end; ++i) count *= d[i];
  for (int i = end; i < 4; ++i) outer *= d[i];
  const float n = static_cast<float>(count);
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t t = 0; t < inner; ++t) {
      // In that example o=1, t=2 reads values 14, 18 and 22 and writes outData[6].
      const float *x = inData + o * inner * count + t;
      const float mean = groupedSum(x, count, inner, [](float v) { return v; }) / n;
      float result = mean;
      // Variance needs the finished mean, hence a second pass, and divides by count - 1.
      if (variance_)
        result = groupedSum(x, count, inner, [mean](float v) { return (v - mean) * (v - mean); }) /
                 (n - 1.0f);
      outData[o * inner + t] = result;
    }
}

}  // namespace yewwrapper
}  // namespace hpc
