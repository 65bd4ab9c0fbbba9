/*
 * Sets up the shared StatisticsLayer with a type name and a log source, and adds no behaviour of
 * its own.
 */
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_VARIANCE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_VARIANCE_BASE_H

#include "layers/normalisation_common.h"

namespace hpc {
namespace yewwrapper {

class VarianceBase : public StatisticsLayer {
 public:
  VarianceBase()
      : StatisticsLayer("Variance", "yewwrapper_m/src/yewwrapper/layers/variance_base") {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
