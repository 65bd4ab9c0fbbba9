/*
 * Keeps the convolution's algorithm, workspace size and packed weights in step with the current
 * shapes. prepare asks the operator for a workspace size and, if the algorithm no longer applies,
 * has the parameter choose again. createExecutor then copies the settled algorithm and borrowed
 * pointers into an executor, whose execute makes the operator call, so prepare has to come first.
 */
#include "x86_arm/layers/x86/convolution_x86.h"

#include <new>

#include "log.h"
#include "parameters/convolution_common.h"
#include "x86_arm/parameters/x86/convolution_x86_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/x86/convolution_x86";
constexpr int kNotApplicable = 1;

// A parameter of another type turns into null in the cast and is caught by requireSetting.
ConvolutionParameterX86 *convParam(LayerParameter *p, int line) {
  auto *conv = dynamic_cast<ConvolutionParameterX86 *>(p);
  requireSetting(conv != nullptr, kSource, line);
  return conv;
}

}  // namespace

void ConvolutionX86::prepare() {
  constexpr int kTensorsLine = 28;
  constexpr int kMessageLine = 37;
  constexpr int kParameterLine = 27;
  ConvolutionParameterX86 *p = convParam(parameter, kParameterLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  int64_t size = 0;
  // Doubles as the applicability test: status 1 means the algorithm does not suit these shapes.
  int status = yew_x86_conv_workspace_size(p->context, in, &p->weight, out, p->record,
                                           p->algorithm, &size);
  if (status == kNotApplicable) {
    if (p->weightsReleased()) {
      // The packed weights fit other shapes and the originals are gone: running on would hand
      // the operator a stale algorithm and workspace.
      logLine(stderr, kSource, kMessageLine,
              "Resize is not supported, when \"freeOriginalWeights\" is enabled.\n");
      throw check_error{kNotApplicable};
    }
    // Changes the parameter itself, so the query is repeated with the new p->algorithm.
    p->choose(*in, *out);
    size = 0;
    status = yew_x86_conv_workspace_size(p->context, in, &p->weight, out, p->record,
                                         p->algorithm, &size);
    if (status != 0) {
      // Nothing applies (an element type the operator does not compute): forward reports it.
      size = 0;
      // Sizes the workspace for algorithm 2, which only the layer records; status keeps the result
      // of the query before.
      yew_x86_conv_workspace_size(p->context, in, &p->weight, out, p->record, 2, &size);
      algorithm = 2;
    } else {
      algorithm = p->algorithm;
    }
  } else {
    algorithm = p->algorithm;
  }
  // A size is kept for status 0 or 1; any other status sets it to 0.
  workspaceSize = status == 0 || status == kNotApplicable ? static_cast<uint64_t>(size) : 0;
}

Executor *ConvolutionX86::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<ConvExecutorX86 *>(reuse) : new (std::nothrow) ConvExecutorX86();
  // After a failed allocation reuse is null, so null is returned; a reuse of another type comes
  // back unfilled.
  if (!e) return reuse;
  constexpr int kParameterLine = 60;
  ConvolutionParameterX86 *p = convParam(parameter, kParameterLine);
  Tensor *in = bottom(0);
  Tensor *out = top(0);
  e->context = p->context;
  e->bottom = in;
  e->bottomData = static_cast<const float *>(dataOf(in));
  // The executor owns none of these: weight, bias, record and packed weights belong to the
  // parameter, which must outlive it. Once the parameter has packed again, the executor needs
  // refilling.
  e->weight = &p->weight;
  e->weightData = static_cast<const float *>(p->weight.getData());
  e->bias = &p->bias;
  e->biasData = static_cast<const float *>(p->bias.getData());
  e->record = p->record;
  e->algorithm = algorithm;
  e->workspace = workspace;
  e->packed = p->packedWeights;
  e->top = out;
  e->topData = static_cast<float *>(dataOf(out));
  return e;
}

void ConvExecutorX86::execute() {
  constexpr int kConvForwardLine = 88;
  checkStatus(yew_x86_conv_forward(context, bottom, bottomData, weight, weightData, bias, biasData,
                                   record, algorithm, workspace, packed, top, topData),
              kSource, kConvForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
