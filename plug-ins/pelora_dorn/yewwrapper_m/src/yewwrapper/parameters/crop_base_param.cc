/*
 * Keeps the crop settings in an operator record that the constructor creates and the destructor
 * destroys. Both parsers reduce their description to a type code, 0 for CENTER and 1 for anything
 * else, plus two extents, and hand them to set. Shape inference leaves the record as parsed: it
 * resolves zero extents in a copy and uses that same copy for the output shape and for the check.
 */
#include "parameters/crop_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kCropSource[] = "yewwrapper_m/src/yewwrapper/parameters/crop_base_param";

struct CropSettings {
  uint64_t crop_w, crop_h;
};
const ParamField<CropSettings> kCropFields[] = {
    paramField("crop_w", &CropSettings::crop_w, uint64_t{0}),
    paramField("crop_h", &CropSettings::crop_h, uint64_t{0}),
};
}

CropParameterBase::CropParameterBase() {
  constexpr int kCropParamCreateLine = 12;
  checkStatus(yew_x86_crop_param_create(&record), kCropSource, kCropParamCreateLine);
}

CropParameterBase::~CropParameterBase() {
  constexpr int kMessageLine = 16;
  // Reported only: a destructor must not throw.
  const int status = yew_x86_crop_param_destroy(record);
  if (status) logLine(stderr, kCropSource, kMessageLine, "yew check failed, %d\n", status);
}

void CropParameterBase::set(int type, uint64_t cropW, uint64_t cropH) {
  constexpr int kCropParamSetLine = 30;
  checkStatus(yew_x86_crop_param_set(record, type, cropW, cropH), kCropSource, kCropParamSetLine);
}

void CropParameterBase::parseParamMap(const ParamMap &layer) {
  const CropSettings s = sectionSettings(kCropFields, layer, "crop_param");
  // Starting value for a section that names no type. The comparison below is exact, so "center" in
  // lower case yields 1.
  std::string type = "CENTER";
  layer.child("crop_param").getString("type", type);
  set(type == "CENTER" ? 0 : 1, s.crop_w, s.crop_h);
}

void CropParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::CropParameter &p = layer.crop_param();
  const CropSettings s = caffeSettings(kCropFields, p);
  set(p.type() == caffe::CropParameter::CENTER ? 0 : 1, s.crop_w, s.crop_h);
}

yew_x86_crop_param CropParameterBase::windowFor(const Tensor &bottom) const {
  // Working on a copy keeps a parsed 0 in the record, so it is resolved afresh for each bottom.
  // With dims {20, 10} and a 0 x 6 window the result is 20 x 6.
  yew_x86_crop_param w = *record;
  if (w.crop_w == 0 && bottom.ndims > 0) w.crop_w = static_cast<uint64_t>(bottom.dims[0]);
  if (w.crop_h == 0 && bottom.ndims > 1) w.crop_h = static_cast<uint64_t>(bottom.dims[1]);
  return w;
}

void CropParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                              const char *source) const {
  constexpr int kTensorsLine = 40;
  // Must precede windowFor, which dereferences bottom 0.
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  const yew_x86_crop_param w = windowFor(*bottoms[0]);
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        return yew_x86_crop_output_shape(&w, bottoms[0], ndims, dims);
      },
      [&] { return yew_x86_crop_check(&w, bottoms[0], tops[0]); });
}

void CropParameterBase::inferShape() { shape(bottoms, tops, kCropSource); }

}  // namespace yewwrapper
}  // namespace hpc
