#include "parameters/crop_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kCropSource[] = "yewwrapper_m/src/yewwrapper/parameters/crop_base_param";
}

CropParameterBase::CropParameterBase() {
  checkStatus(yew_x86_crop_param_create(&record), kCropSource, 12);
}

CropParameterBase::~CropParameterBase() {
  // Reported only: a destructor must not throw.
  const int status = yew_x86_crop_param_destroy(record);
  if (status) logLine(stderr, kCropSource, 16, "yew check failed, %d\n", status);
}

void CropParameterBase::set(int type, uint64_t cropW, uint64_t cropH) {
  checkStatus(yew_x86_crop_param_set(record, type, cropW, cropH), kCropSource, 30);
}

void CropParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("crop_param");
  uint64_t w = 0, h = 0;
  std::string type = "CENTER";
  p.getUInt64("crop_w", w);
  p.getUInt64("crop_h", h);
  p.getString("type", type);
  set(type == "CENTER" ? 0 : 1, w, h);
}

void CropParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::CropParameter &p = layer.crop_param();
  set(p.type() == caffe::CropParameter::CENTER ? 0 : 1, p.crop_w(), p.crop_h());
}

yew_x86_crop_param CropParameterBase::windowFor(const Tensor &bottom) const {
  yew_x86_crop_param w = *record;
  if (w.crop_w == 0 && bottom.ndims > 0) w.crop_w = static_cast<uint64_t>(bottom.dims[0]);
  if (w.crop_h == 0 && bottom.ndims > 1) w.crop_h = static_cast<uint64_t>(bottom.dims[1]);
  return w;
}

void CropParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                              const char *source) const {
  requireTensors(bottoms, 1, tops, 1, source, 40);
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
