/*
 * Sizes the weight tensors from the input and the hidden size, then has the operator shape and
 * check the tops. Parsing must come first, since hidden_size and bidirectional decide the weight
 * extents, the tensors that receive values and the total count. inferShape shapes the weights
 * before it calls shapeTops, whose operator check takes them as arguments. weightSize works from
 * the settings and bottom 0, not from the weight tensors' own shapes.
 */
#include "parameters/gru_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kGruSource = "yewwrapper_m/src/yewwrapper/parameters/gru_base_param";

// A negative caffe size widens with its sign: a size that no shape accepts.
const ParamField<GRUParameterBase> kGRUFields[] = {
    paramField("hidden_size", &GRUParameterBase::hidden_size, uint64_t{0}),
    paramField("bidirectional", &GRUParameterBase::bidirectional, uint8_t{0}),
};
}

// Prepares all eight tensors whatever the direction flag says, so the reverse four are set up even
// when they stay unshaped.
void GRUParameterBase::initWeights() {
  for (Tensor *w : allWeights()) initWeightTensor(*w);
}

void GRUParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kGRUFields, *this, map, "gru_param");
}

void GRUParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kGRUFields, *this, layer.gru_param());
}

// The order here is the order in which setWeights passes the tensors to bindWeights, so changing
// it changes which values each tensor receives.
std::vector<Tensor *> GRUParameterBase::weights() {
  if (bidirectional) return allWeights();
  return {&W, &R, &Wb, &Rb};
}

void GRUParameterBase::inferShape() {
  constexpr int kTensorsLine = 63;
  requireTensors(bottoms, 1, 2, tops, 1, kGruSource, kTensorsLine);
  const Tensor *x = bottoms[0];
  const uint64_t H3 = checkedProduct({3, hidden_size});
  // The input size is the product of the two innermost extents. A negative extent counts as 0,
  // since a direct cast to unsigned would turn it into a huge value.
  const uint64_t I = checkedProduct({static_cast<uint64_t>(x->dims[0] < 0 ? 0 : x->dims[0]),
                                     static_cast<uint64_t>(x->dims[1] < 0 ? 0 : x->dims[1])});
  // Both products must fit a signed extent before the casts below.
  if (H3 > static_cast<uint64_t>(INT64_MAX) || I > static_cast<uint64_t>(INT64_MAX))
    checkStatus(7, kGruSource, kTensorsLine);
  const int64_t h = static_cast<int64_t>(hidden_size), h3 = static_cast<int64_t>(H3),
                i = static_cast<int64_t>(I);
  // Direction 0 shapes entries 0 to 3 of allWeights and direction 1 entries 4 to 7, so this
  // indexing depends on that list's order.
  for (int dir = 0; dir < (bidirectional ? 2 : 1); ++dir) {
    std::vector<Tensor *> w = allWeights();
    w[4 * dir + 0]->reshape2d(i, h3);
    w[4 * dir + 1]->reshape2d(h, h3);
    w[4 * dir + 2]->reshape1d(h3);
    w[4 * dir + 3]->reshape1d(h3);
  }
  shapeTops(bottoms, tops);
}

void GRUParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 63;
  constexpr int kGruCheckLine = 70;
  requireTensors(bs, 1, 2, ts, 1, kGruSource, kTensorsLine);
  int yNdims = 4, yhNdims = 3;
  uint64_t yDims[4] = {1, 1, 1, 1}, yhDims[3] = {1, 1, 1};
  checkStatus(
      yew_x86_gru_output_shape(hidden_size, bidirectional, bs[0], bs.size() >= 2 ? bs[1] : nullptr,
                               &yNdims, yDims, &yhNdims, yhDims),
      kGruSource, kTensorsLine);
  reshapeTop(ts[0], yNdims, yDims, kGruSource, kTensorsLine);
  if (ts.size() >= 2) reshapeTop(ts[1], 3, yhDims, kGruSource, kTensorsLine);
  // Also at every later reshape: an input whose size no longer fits the weights is refused.
  checkStatus(
      yew_x86_gru_check(hidden_size, bidirectional, bs[0], bs.size() >= 2 ? bs[1] : nullptr, ts[0],
                        ts.size() >= 2 ? ts[1] : nullptr, &W, &R, &Wb, &Rb, &Wr, &Rr, &Wbr, &Rbr),
      kGruSource, kGruCheckLine);
}

uint64_t GRUParameterBase::weightSize() {
  const uint64_t H = hidden_size, H3 = checkedProduct({3, H});
  const Tensor *x = bottoms.empty() ? nullptr : bottoms[0];
  const uint64_t I = x && x->dims[0] > 0 && x->dims[1] > 0
                         ? checkedProduct({static_cast<uint64_t>(x->dims[0]),
                                           static_cast<uint64_t>(x->dims[1])})
                         : 0;
  // One direction holds W, R and two biases of 3H values. With H = 2 and I = 3 that is 18 + 12 +
  // 12 = 42, or 84 when bidirectional.
  const uint64_t one = checkedSum({checkedProduct({H3, I}), checkedProduct({H3, H}),
                                   checkedProduct({6, H})});
  return bidirectional ? checkedSum({one, one}) : one;
}

void GRUParameterBase::setWeights(const float *data) { bindWeights(weights(), data); }

}  // namespace yewwrapper
}  // namespace hpc
