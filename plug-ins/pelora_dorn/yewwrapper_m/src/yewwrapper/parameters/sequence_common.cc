/*
 * Checks tensor lists, moves operator-computed dims onto tops, and carries the recurrent layers
 * from settings to bound weights. The recurrent class is driven by an ops table holding the gate
 * count, the operator's shape and check calls, and the source position to report. A parser sets
 * num_output, inferShape shapes the weights and then the top, and setWeights allocates and fills
 * them in the order weights() gives. Shaping has to come before binding, because a tensor without
 * dims is passed over there.
 */
#include "parameters/sequence_common.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

// The null scans run only while the counts fit, and they cover optional entries too: a null third
// bottom is refused even when one bottom would do. Tops have a lower bound but no upper one.
void requireTensors(const TensorList &bottoms, size_t minBottoms, size_t maxBottoms,
                    const TensorList &tops, size_t minTops, const char *source, int line) {
  bool fits = bottoms.size() >= minBottoms && bottoms.size() <= maxBottoms &&
              tops.size() >= minTops;
  for (size_t i = 0; fits && i < bottoms.size(); ++i) fits = bottoms[i] != nullptr;
  for (size_t i = 0; fits && i < tops.size(); ++i) fits = tops[i] != nullptr;
  if (!fits) checkStatus(7, source, line);
}

void reshapeTop(Tensor *top, int ndims, const uint64_t *dims, const char *source, int line) {
  // Slots past ndims stay 1; the switch passes on just the first ndims of them.
  int64_t d[4] = {1, 1, 1, 1};
  for (int i = 0; i < ndims && i < 4; ++i) {
    // Refused before the cast, which would turn such a dim negative.
    if (dims[i] > static_cast<uint64_t>(INT64_MAX)) checkStatus(7, source, line);
    d[i] = static_cast<int64_t>(dims[i]);
  }
  // Starting from 7 makes an ndims outside 1 to 4 fail through the default case.
  int status = 7;
  switch (ndims) {
    case 1: status = top->reshape1d(d[0]); break;
    case 2: status = top->reshape2d(d[0], d[1]); break;
    case 3: status = top->reshape3d(d[0], d[1], d[2]); break;
    case 4: status = top->reshapeDims({d[0], d[1], d[2], d[3]}); break;
    default: break;
  }
  checkStatus(status, source, line);
}

void requireSameShape(const Tensor &a, const Tensor &b, const char *source, int line) {
  bool same = a.data_type == b.data_type && a.ndims == b.ndims;
  // Entries past ndims are ignored, since they do not describe the shape; at most six dims are
  // compared.
  for (int i = 0; same && i < 6; ++i) same = i >= a.ndims || a.dims[i] == b.dims[i];
  if (!same) checkStatus(7, source, line);
}

int32_t correlationTypeOf(const std::string &text) { return text == "MULTIPLY" ? 0 : 1; }

namespace {
// Shared by both correlationSettings overloads, so a default changed here changes for the map and
// the caffe path alike.
const ParamField<CorrelationSettings> kCorrelationFields[] = {
    paramField("kernel_size", &CorrelationSettings::kernel_size, uint64_t{0}),
    paramField("pad", &CorrelationSettings::pad, uint64_t{0}),
    paramField("stride_1", &CorrelationSettings::stride_1, uint64_t{1}),
    paramField("stride_2", &CorrelationSettings::stride_2, uint64_t{1}),
    paramField("max_displacement", &CorrelationSettings::max_displacement, uint64_t{0}),
    paramField("single_direction", &CorrelationSettings::single_direction, int32_t{0}),
    paramField("pad_shift", &CorrelationSettings::pad_shift, int32_t{0}),
    paramField("mvn", &CorrelationSettings::mvn, false),
};

const ParamField<SequenceRecurrentParameter> kRecurrentFields[] = {
    paramField("num_output", &SequenceRecurrentParameter::num_output, uint64_t{0}),
};
}  // namespace

CorrelationSettings correlationSettings(const ParamMap &layer) {
  return sectionSettings(kCorrelationFields, layer, "correlation_param");
}

CorrelationSettings correlationSettings(const caffe::LayerParameter &layer) {
  return caffeSettings(kCorrelationFields, layer.correlation_param());
}

void reshapeTop(Tensor *top, int64_t ndims, const int64_t *dims, const char *source, int line) {
  uint64_t u[4] = {1, 1, 1, 1};
  // The rank has to be settled before the loop, because u holds four entries.
  if (ndims < 1 || ndims > 4) checkStatus(7, source, line);
  for (int64_t i = 0; i < ndims; ++i) {
    // A negative dim must be stopped while still signed: -1 would become 2^64 - 1 after the cast.
    if (dims[i] < 1) checkStatus(7, source, line);
    u[i] = static_cast<uint64_t>(dims[i]);
  }
  reshapeTop(top, static_cast<int>(ndims), u, source, line);
}

// The first overflow ends the loop, so a later zero cannot bring the result back: {2^63, 2, 0}
// gives UINT64_MAX. An empty list gives 1.
uint64_t checkedProduct(std::initializer_list<uint64_t> factors) {
  uint64_t p = 1;
  for (uint64_t f : factors)
    if (__builtin_mul_overflow(p, f, &p)) return UINT64_MAX;
  return p;
}

// A term equal to UINT64_MAX counts as an earlier overflow, so a saturated checkedProduct stays
// saturated when summed, even if the other terms are 0.
uint64_t checkedSum(std::initializer_list<uint64_t> terms) {
  uint64_t s = 0;
  for (uint64_t t : terms)
    if (t == UINT64_MAX || __builtin_add_overflow(s, t, &s)) return UINT64_MAX;
  return s;
}

uint64_t weightCount(const std::vector<Tensor *> &weights) {
  uint64_t total = 0;
  for (const Tensor *w : weights) {
    // A tensor that has not been shaped adds nothing, in step with bindWeights, which takes no
    // floats for it.
    const uint64_t n = w->ndims > 0 ? static_cast<uint64_t>(w->count) : 0;
    total = checkedSum({total, n});
  }
  return total;
}

// The tensors take consecutive runs of the blob, so the list order is the blob layout. With counts
// 6 and 2, the first starts at data and the second at data + 6. The blob's length is not known
// here; the caller has to compare it with the counts first.
void bindWeights(const std::vector<Tensor *> &weights, const float *data) {
  for (Tensor *w : weights) {
    if (w->ndims <= 0) continue;
    w->allocate();
    w->setMemoryData(data);
    data += w->count;
  }
}

// Sequence recurrent parameters.

void SequenceRecurrentParameter::initWeights() {
  // W_s is initialised whatever the bottom count, while weights() lists it only when there are
  // three bottoms.
  for (Tensor *w : {&W_hc, &b, &W_xc, &W_s}) initWeightTensor(*w);
}

void SequenceRecurrentParameter::parseParamMap(const ParamMap &map) {
  readSection(kRecurrentFields, *this, map, "recurrent_param");
}

void SequenceRecurrentParameter::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kRecurrentFields, *this, layer.recurrent_param());
}

// This order is the blob order that bindWeights walks, so reordering the list would load values
// into the wrong tensors.
std::vector<Tensor *> SequenceRecurrentParameter::weights() {
  std::vector<Tensor *> list{&W_hc, &b, &W_xc};
  if (hasStatic()) list.push_back(&W_s);
  return list;
}

void SequenceRecurrentParameter::inferShape() {
  requireTensors(bottoms, 1, 3, tops, 1, ops_.source, ops_.shapeLine);
  const Tensor *x = bottoms[0];
  const uint64_t H = num_output;
  const uint64_t G = checkedProduct({static_cast<uint64_t>(ops_.gates), H});
  const int64_t I = x->dims[1];
  // A hidden size that does not fit a tensor dim is refused like any other bad shape.
  if (G > static_cast<uint64_t>(INT64_MAX) || I < 1) checkStatus(7, ops_.source, ops_.shapeLine);
  const int64_t g = static_cast<int64_t>(G), h = static_cast<int64_t>(H);
  // W_s gets the same shape on either side of the other weights; staticFirst moves just the
  // moment.
  if (hasStatic() && ops_.staticFirst) W_s.reshape2d(I, g);
  W_hc.reshape2d(h, g);
  b.reshape1d(g);
  W_xc.reshape2d(I, g);
  if (hasStatic() && !ops_.staticFirst) W_s.reshape2d(I, g);
  // Comes last because the operator's check reads the weight tensors shaped above.
  shapeTops(bottoms, tops);
}

// Works on the lists it is given, not the members, and therefore repeats the tensor guard. With
// two bottoms the second is passed to the check and both static arguments are null; with one, the
// second is null as well.
void SequenceRecurrentParameter::shapeTops(const TensorList &bs, const TensorList &ts) {
  requireTensors(bs, 1, 3, ts, 1, ops_.source, ops_.shapeLine);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(ops_.outputShape(num_output, bs[0], &ndims, dims), ops_.source, ops_.shapeLine);
  reshapeTop(ts[0], ndims, dims, ops_.source, ops_.shapeLine);
  const bool withStatic = bs.size() >= 3;
  checkStatus(ops_.check(num_output, bs[0], bs.size() >= 2 ? bs[1] : nullptr,
                         withStatic ? bs[2] : nullptr, ts[0], &W_hc, &b, &W_xc,
                         withStatic ? &W_s : nullptr),
              ops_.source, ops_.checkLine);
}

uint64_t SequenceRecurrentParameter::weightSize() {
  const uint64_t H = num_output, G = checkedProduct({static_cast<uint64_t>(ops_.gates), H});
  const uint64_t I = bottoms.empty() || !bottoms[0] || bottoms[0]->dims[1] < 1
                         ? 0
                         : static_cast<uint64_t>(bottoms[0]->dims[1]);
  uint64_t n = checkedSum({checkedProduct({G, H}), G, checkedProduct({G, I})});
  if (hasStatic()) n = checkedSum({n, checkedProduct({G, I})});
  return n;
}

// Needs inferShape to have run, since bindWeights skips unshaped tensors.
void SequenceRecurrentParameter::setWeights(const float *data) { bindWeights(weights(), data); }

}  // namespace yewwrapper
}  // namespace hpc
