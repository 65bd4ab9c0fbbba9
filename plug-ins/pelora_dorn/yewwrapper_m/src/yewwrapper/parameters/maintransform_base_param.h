// Settings of the image-to-region point transform: the same as the reverse one, from their own
// section.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_MAIN_TRANSFORM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_MAIN_TRANSFORM_PARAM_H

#include "parameters/roitransform_base_param.h"

namespace hpc {
namespace yewwrapper {

class MainTransformParameterBase : public ROITransformParameterBase {
 protected:
  const char *section() const override { return "main_transform_param"; }
  const char *source() const override {
    return "yewwrapper_m/src/yewwrapper/parameters/maintransform_base_param";
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
