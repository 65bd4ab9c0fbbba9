/*
 * Holds the two pads both as members and in an operator record that lives as long as the object.
 * Each parser settles padW and padH and then calls set, which copies them into the record; shape
 * reads the record alone, so it depends on a parser having run.
 */
#include "parameters/reflectionpad_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kReflectionpadSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/reflectionpad_base_param";
}

ReflectionPadParameterBase::ReflectionPadParameterBase() {
  constexpr int kReflectionPadParamCreateLine = 21;
  checkStatus(yew_x86_reflection_pad_param_create(&record), kReflectionpadSource,
              kReflectionPadParamCreateLine);
}

ReflectionPadParameterBase::~ReflectionPadParameterBase() {
  constexpr int kMessageLine = 25;
  // The status is logged instead of going through checkStatus, because an exception leaving a
  // destructor would end the program.
  const int status = yew_x86_reflection_pad_param_destroy(record);
  if (status) logLine(stderr, kReflectionpadSource, kMessageLine, "yew check failed, %d\n", status);
}

void ReflectionPadParameterBase::set(int line) {
  checkStatus(yew_x86_reflection_pad_param_set(record, padW, padH), kReflectionpadSource, line);
}

void ReflectionPadParameterBase::parseParamMap(const ParamMap &layer) {
  padW = padH = 0;
  ParamMap p;
  if (layer.getMap("pad_param", p)) {
    int32_t w = 0, h = 0;
    // The separate pads count only as a pair. With pad_w 2 and pad 1 but no pad_h, both pads
    // become 1; without pad as well, both stay 0.
    if (p.getInt("pad_w", w) && p.getInt("pad_h", h)) {
      padW = w;
      padH = h;
    } else if (p.getInt("pad", w)) {
      padW = padH = w;
    }
  }
  constexpr int kSetLine = 60;
  set(kSetLine);
}

void ReflectionPadParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::PadParameter &p = layer.pad_param();
  if (p.has_pad_w() && p.has_pad_h()) {
    padW = p.pad_w();
    padH = p.pad_h();
  } else {
    padW = padH = p.pad();
  }
  constexpr int kSetLine = 43;
  set(kSetLine);
}

void ReflectionPadParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                       const char *source) const {
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        // The lambdas index the lists only when they run, not when shapeByOperator is called.
        return yew_x86_reflection_pad_output_shape(record, bottoms[0]->dims, ndims, dims);
      },
      [&] { return yew_x86_reflection_pad_check(record, bottoms[0], tops[0]); });
}

void ReflectionPadParameterBase::inferShape() { shape(bottoms, tops, kReflectionpadSource); }

}  // namespace yewwrapper
}  // namespace hpc
