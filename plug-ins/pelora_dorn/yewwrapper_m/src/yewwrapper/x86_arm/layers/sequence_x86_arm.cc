/*
 * Holds the code that recurrent layers share, driven by a table of operator entries, and an
 * executor that only logs. The size query runs first, and the fill step later copies the layer's
 * workspace pointer, so the workspace must be in place by then.
 */
#include "x86_arm/layers/sequence_x86_arm.h"

namespace hpc {
namespace yewwrapper {

void prepareSequenceRecurrent(Layer &layer, const SequenceRecurrentKernels &kernels) {
  uint64_t bytes = 0;
  checkStatus(kernels.workspaceSize(layer.parameter->context, layer.bottom(0), nullptr, nullptr,
                                    layer.top(0), &bytes),
              kernels.source, kernels.workspaceLine);
  layer.workspaceSize = bytes;
}

void fillSequenceRecurrent(const Layer &layer, const SequenceRecurrentKernels &kernels,
                           SequenceRecurrentExecutorX86_ARM &e) {
  auto *p = paramOf<SequenceRecurrentParameter>(layer);
  // The table is kept by address and must outlive the executor, as must the tensors and weights
  // below.
  e.kernels = &kernels;
  e.context = p->context;
  e.x = layer.bottom(0);
  e.xData = dataOf(e.x);
  e.cont = layer.bottom(1);
  e.contData = dataOf(e.cont);
  e.staticInput = layer.bottom(2);
  e.staticData = dataOf(e.staticInput);
  // With two bottoms the fourth slot is null; with three it points to W_s.
  Tensor *w[4] = {&p->W_hc, &p->b, &p->W_xc, layer.bottoms.size() >= 3 ? &p->W_s : nullptr};
  for (int i = 0; i < 4; ++i) {
    e.weights[i] = w[i];
    e.weightData[i] = dataOf(w[i]);
  }
  e.y = layer.top(0);
  e.yData = dataOf(e.y);
  e.workspace = layer.workspace;
}

void SequenceRecurrentExecutorX86_ARM::execute() {
  // Each descriptor is followed by its data, and weights go in the order set by the fill function.
  checkStatus(kernels->forward(context, x, xData, cont, contData, staticInput, staticData,
                               weights[0], weightData[0], weights[1], weightData[1], weights[2],
                               weightData[2], weights[3], weightData[3], y, yData, workspace),
              kernels->source, kernels->forwardLine);
}

void fillNotComputed(const Layer &layer, const void *record, const char *source,
                     const char *message, NotComputedExecutorX86_ARM &e) {
  e.context = layer.parameter->context;
  e.bottom0 = layer.bottom(0);
  e.bottom0Data = dataOf(layer.bottom(0));
  e.bottom1Data = dataOf(layer.bottom(1));
  e.record = record;
  e.workspaceSize = layer.workspaceSize;
  e.workspace = layer.workspace;
  e.top = layer.top(0);
  e.topData = dataOf(layer.top(0));
  e.source = source;
  e.message = message;
}

// Leaves the top's data untouched and reports no failure status.
void NotComputedExecutorX86_ARM::execute() {
  constexpr int kMessageLine = 60;
  logLine(stderr, source, kMessageLine, "%s", message);
}

}  // namespace yewwrapper
}  // namespace hpc
