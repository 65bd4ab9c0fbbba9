#include "parameters/btcostvolume_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kBtCostVolumeSource =
    "yewwrapper_m/src/yewwrapper/parameters/btcostvolume_base_param";

int32_t costDomainOf(const std::string &text) {
  if (text == "SOBEL_ONLY") return 0;
  if (text == "IMAGE_ONLY") return 1;
  return 2;
}
}  // namespace

BTCostVolumeParameterBase::BTCostVolumeParameterBase() {
  if (int status = yew_x86_bt_cost_volume_param_create(&record))
    logLine(stderr, kBtCostVolumeSource, 12, "yew check failed, %d\n", status);
}

BTCostVolumeParameterBase::~BTCostVolumeParameterBase() {
  yew_x86_bt_cost_volume_param_destroy(record);
}

void BTCostVolumeParameterBase::parseParamMap(const ParamMap &map) {
  int32_t minDisparity = 0, disparityNum = 64, stepW = 1, stepH = 1;
  std::string domain = "SOBEL_AND_IMAGE";
  ParamMap p;
  if (map.getMap("btcostvolume_param", p)) {
    p.getInt("min_disparity", minDisparity);
    p.getInt("disparity_num", disparityNum);
    p.getInt("step_w", stepW);
    p.getInt("step_h", stepH);
    p.getString("cost_domain_type", domain);
  }
  checkStatus(yew_x86_bt_cost_volume_param_set(record, minDisparity, disparityNum, stepW, stepH, 0,
                                               costDomainOf(domain)),
              kBtCostVolumeSource, 81);
}

void BTCostVolumeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::BTCostVolumeParameter &p = layer.btcostvolume_param();
  checkStatus(yew_x86_bt_cost_volume_param_set(
                  record, p.min_disparity(), static_cast<int32_t>(p.disparity_num()),
                  static_cast<int32_t>(p.step_w()), static_cast<int32_t>(p.step_h()),
                  static_cast<int32_t>(p.step_mode()), p.cost_domain_type()),
              kBtCostVolumeSource, 47);
}

void BTCostVolumeParameterBase::inferShape() { shapeTops(bottoms, tops); }

void BTCostVolumeParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  requireTensors(bs, 2, 2, ts, 1, kBtCostVolumeSource, 25);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_bt_cost_volume_output_shape(record, bs[0], &ndims, dims), kBtCostVolumeSource,
              25);
  reshapeTop(ts[0], ndims, dims, kBtCostVolumeSource, 25);
  checkStatus(yew_x86_bt_cost_volume_check(record, bs[0], ts[0]), kBtCostVolumeSource, 29);
}

}  // namespace yewwrapper
}  // namespace hpc
