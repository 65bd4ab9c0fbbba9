// Mean over a run of neighbouring dims, computed by the layer itself.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_MEAN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_MEAN_PARAM_H

#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {

class MeanParameterBase : public StatisticsParameter {
 protected:
  const char *typeName() const override { return "Mean"; }
  const char *settingsKey() const override { return "mean_param"; }
  const char *source() const override {
    return "yewwrapper_m/src/yewwrapper/parameters/mean_base_param";
  }
  void readCaffe(const caffe::LayerParameter &layer, std::vector<int32_t> &dims,
                 bool &keepdim) const override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
