/*
 * Mean layer: a StatisticsLayer that adds just the type name and source path used in its checks
 * and messages.
 */
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_MEAN_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_MEAN_BASE_H

#include "layers/normalisation_common.h"

namespace hpc {
namespace yewwrapper {

class MeanBase : public StatisticsLayer {
 public:
  MeanBase() : StatisticsLayer("Mean", "yewwrapper_m/src/yewwrapper/layers/mean_base") {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
