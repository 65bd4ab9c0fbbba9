/*
 * Fills the operator library's cost-volume record from a layer description, given as a ParamMap or
 * a Caffe message, and shapes the top from that record. The constructor creates the record, one
 * parse call sets it and shapeTops then reads it, so parsing has to come before shape inference.
 * The destructor gives the record back to the library.
 */
#include "parameters/btcostvolume_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kBtCostVolumeSource =
    "yewwrapper_m/src/yewwrapper/parameters/btcostvolume_base_param";

// Any text but the two tested names gives 2, a misspelt one included. The result goes into the
// same record argument as the Caffe enum value in parseCaffe, so the two numberings have to agree.
int32_t costDomainOf(const std::string &text) {
  if (text == "SOBEL_ONLY") return 0;
  if (text == "IMAGE_ONLY") return 1;
  return 2;
}

struct BTCostVolumeSettings {
  int32_t min_disparity, disparity_num, step_w, step_h;
};
// Both description paths read through this table, so a field added here must exist under the same
// name in the Caffe message.
const ParamField<BTCostVolumeSettings> kBTCostVolumeFields[] = {
    paramField("min_disparity", &BTCostVolumeSettings::min_disparity, int32_t{0}),
    paramField("disparity_num", &BTCostVolumeSettings::disparity_num, int32_t{64}),
    paramField("step_w", &BTCostVolumeSettings::step_w, int32_t{1}),
    paramField("step_h", &BTCostVolumeSettings::step_h, int32_t{1}),
};
}  // namespace

BTCostVolumeParameterBase::BTCostVolumeParameterBase() {
  constexpr int kMessageLine = 12;
  // A failed creation is only logged and construction still completes.
  if (int status = yew_x86_bt_cost_volume_param_create(&record))
    logLine(stderr, kBtCostVolumeSource, kMessageLine, "yew check failed, %d\n", status);
}

BTCostVolumeParameterBase::~BTCostVolumeParameterBase() {
  yew_x86_bt_cost_volume_param_destroy(record);
}

void BTCostVolumeParameterBase::parseParamMap(const ParamMap &map) {
  constexpr int kBtCostVolumeParamSetLine = 81;
  const BTCostVolumeSettings s = sectionSettings(kBTCostVolumeFields, map, "btcostvolume_param");
  // Preset for a description without the key; costDomainOf turns it into 2 through its final
  // return.
  std::string domain = "SOBEL_AND_IMAGE";
  map.child("btcostvolume_param").getString("cost_domain_type", domain);
  // This path fixes the step mode at 0, while parseCaffe passes on the message's step_mode.
  checkStatus(yew_x86_bt_cost_volume_param_set(record, s.min_disparity, s.disparity_num, s.step_w,
                                               s.step_h, 0, costDomainOf(domain)),
              kBtCostVolumeSource, kBtCostVolumeParamSetLine);
}

void BTCostVolumeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kBtCostVolumeParamSetLine = 47;
  const caffe::BTCostVolumeParameter &p = layer.btcostvolume_param();
  const BTCostVolumeSettings s = caffeSettings(kBTCostVolumeFields, p);
  checkStatus(
      yew_x86_bt_cost_volume_param_set(record, s.min_disparity, s.disparity_num, s.step_w, s.step_h,
                                       static_cast<int32_t>(p.step_mode()), p.cost_domain_type()),
      kBtCostVolumeSource, kBtCostVolumeParamSetLine);
}

void BTCostVolumeParameterBase::inferShape() { shapeTops(bottoms, tops); }

void BTCostVolumeParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 25;
  constexpr int kBtCostVolumeCheckLine = 29;
  requireTensors(bs, 2, 2, ts, 1, kBtCostVolumeSource, kTensorsLine);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_bt_cost_volume_output_shape(record, bs[0], &ndims, dims), kBtCostVolumeSource,
              25);
  reshapeTop(ts[0], ndims, dims, kBtCostVolumeSource, kTensorsLine);
  // Runs after the reshape because the check takes the top in its final shape.
  checkStatus(yew_x86_bt_cost_volume_check(record, bs[0], ts[0]), kBtCostVolumeSource,
              kBtCostVolumeCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
