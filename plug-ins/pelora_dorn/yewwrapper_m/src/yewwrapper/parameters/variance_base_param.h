// Sample variance over a run of neighbouring dims, computed by the layer itself.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_VARIANCE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_VARIANCE_PARAM_H

#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {

class VarianceParameterBase : public StatisticsParameter {
 protected:
  const char *typeName() const override { return "Variance"; }
  const char *settingsKey() const override { return "variance_param"; }
  const char *source() const override {
    return "yewwrapper_m/src/yewwrapper/parameters/variance_base_param";
  }
  void readCaffe(const caffe::LayerParameter &layer, std::vector<int32_t> &dims,
                 bool &keepdim) const override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
