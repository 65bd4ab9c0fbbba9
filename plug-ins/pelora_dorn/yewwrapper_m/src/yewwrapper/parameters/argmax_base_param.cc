/*
 * Reads the arg-max settings from either source and derives the top's extents from them and the
 * bottom. The table covers the plain fields; the axis is handled apart, because its presence is
 * recorded as well as its value. Parsing has to come before inferShape, as the header's top_k of 0
 * is refused there.
 */
#include "parameters/argmax_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kArgMaxSource = "yewwrapper_m/src/yewwrapper/parameters/argmax_base_param";

const ParamField<ArgMaxParameterBase> kArgMaxFields[] = {
    paramField("out_max_val", &ArgMaxParameterBase::out_max_val, uint8_t{0}),
    paramField("top_k", &ArgMaxParameterBase::top_k, uint64_t{1}),
};
}

ArgMaxParameterBase::~ArgMaxParameterBase() = default;

void ArgMaxParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kArgMaxFields, *this, map, "argmax_param");
  // Without the key, a keeps 3 and has_axis becomes 0, so an absent axis can be told from an
  // explicit 3. A negative axis counts from the end of four: -1 becomes 3 and -4 becomes 0.
  int32_t a = 3;
  has_axis = map.child("argmax_param").getInt("axis", a) ? 1 : 0;
  axis = a < 0 ? a + 4 : a;
}

void ArgMaxParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ArgMaxParameter &p = layer.argmax_param();
  copyFields(kArgMaxFields, *this, p);
  has_axis = p.has_axis() ? 1 : 0;
  axis = p.axis() < 0 ? p.axis() + 4 : p.axis();
}

void ArgMaxParameterBase::inferShape() {
  constexpr int kTensorsLine = 20;
  constexpr int kMessageLine = 24;
  constexpr int kArgMaxTopDimsLine = 30;
  constexpr int kStatusLine = 31;
  requireWiring(bottoms, tops, 1, 1, kArgMaxSource, kTensorsLine);
  // Tested before argMaxTopDims is called, so the extents are only worked out for a top_k of at
  // least 1.
  if (top_k == 0) {
    logLine(stderr, kArgMaxSource, kMessageLine,
            "top_k must not be less than 1, but which is: %zu\n", static_cast<size_t>(top_k));
    // A top of no elements cannot be shaped: the layer is refused.
    throw check_error{7};
  }
  checkStatus(tops[0]->reshapeDims(
                  argMaxTopDims(*bottoms[0], settings(), kArgMaxSource, kArgMaxTopDimsLine)),
              kArgMaxSource, kStatusLine);
}

}  // namespace yewwrapper
}  // namespace hpc
