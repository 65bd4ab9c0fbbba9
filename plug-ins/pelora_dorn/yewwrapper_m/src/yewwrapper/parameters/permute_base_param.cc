/*
 * Turns a permute order written outermost axis first into the W-first order the operator takes,
 * and shapes the top from it. Both parsers feed store, which mirrors the list; shape fetches it
 * through runOrder and passes it to the operator's shape and check calls.
 */
#include "parameters/permute_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kPermuteSource[] = "yewwrapper_m/src/yewwrapper/parameters/permute_base_param";
}

void PermuteParameterBase::store(const std::vector<uint64_t> &entries) {
  constexpr int kRefusedLine = 14;
  // The order has room for the four dims of a tensor.
  if (entries.size() > 4) checkStatus(7, kPermuteSource, kRefusedLine);
  if (entries.empty()) {
    orderCount = 4;
    for (uint64_t i = 0; i < 4; ++i) order[i] = i;
    return;
  }
  orderCount = entries.size();
  // Both the positions and the axis numbers are mirrored: entries 0, 2, 3, 1 become 3-1, 3-3, 3-2,
  // 3-0, that is 2, 0, 1, 3.
  for (uint64_t i = 0; i < orderCount; ++i) order[i] = orderCount - 1 - entries[orderCount - 1 - i];
}

void PermuteParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("permute_param");
  std::vector<uint64_t> entries;
  uint64_t v = 0;
  // The first index without a value ends the list, so a missing order leaves entries empty.
  for (size_t i = 0; p.getUInt64At("order", i, v); ++i) entries.push_back(v);
  store(entries);
}

void PermuteParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const auto &o = layer.permute_param().order();
  store(std::vector<uint64_t>(o.begin(), o.end()));
}

void PermuteParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                 const char *source) const {
  uint64_t count, o[4];
  runOrder(count, o);
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        return yew_x86_permute_output_shape(count, o, bottoms[0], ndims, dims);
      },
      [&] { return yew_x86_permute_check(count, o, bottoms[0], tops[0]); });
}

void PermuteParameterBase::runOrder(uint64_t &count, uint64_t *out) const {
  count = orderCount ? orderCount : 4;
  // All four slots are written even when count is smaller.
  for (uint64_t i = 0; i < 4; ++i) out[i] = orderCount ? order[i] : i;
}

void PermuteParameterBase::inferShape() { shape(bottoms, tops, kPermuteSource); }

}  // namespace yewwrapper
}  // namespace hpc
