#include "parameters/argmax_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kArgMaxSource = "yewwrapper_m/src/yewwrapper/parameters/argmax_base_param";
}

ArgMaxParameterBase::~ArgMaxParameterBase() = default;

void ArgMaxParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap p;
  map.getMap("argmax_param", p);
  bool maxVal = false;
  p.getBool("out_max_val", maxVal);
  out_max_val = maxVal ? 1 : 0;
  top_k = 1;
  p.getUInt64("top_k", top_k);
  int32_t a = 3;
  has_axis = p.getInt("axis", a) ? 1 : 0;
  axis = a < 0 ? a + 4 : a;
}

void ArgMaxParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ArgMaxParameter &p = layer.argmax_param();
  out_max_val = p.out_max_val() ? 1 : 0;
  top_k = p.top_k();
  has_axis = p.has_axis() ? 1 : 0;
  axis = p.axis() < 0 ? p.axis() + 4 : p.axis();
}

void ArgMaxParameterBase::inferShape() {
  requireWiring(bottoms, tops, 1, 1, kArgMaxSource, 20);
  if (top_k == 0) {
    logLine(stderr, kArgMaxSource, 24, "top_k must not be less than 1, but which is: %zu\n",
            static_cast<size_t>(top_k));
    // A top of no elements cannot be shaped: the layer is refused.
    throw check_error{7};
  }
  checkStatus(tops[0]->reshapeDims(argMaxTopDims(*bottoms[0], settings(), kArgMaxSource, 30)),
              kArgMaxSource, 31);
}

}  // namespace yewwrapper
}  // namespace hpc
