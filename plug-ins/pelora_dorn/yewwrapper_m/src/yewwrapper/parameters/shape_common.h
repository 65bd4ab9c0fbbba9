// The sub-pixel record that SubpixelDown and SubpixelUp share: created with the object, set by
// the parsers, the top shaped and checked through it.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SHAPE_COMMON_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SHAPE_COMMON_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class SubpixelParameter : public LayerParameter {
 public:
  // The record starts at factor 1 so that an object no description reached keeps the shape.
  SubpixelParameter(int method, const char *source, int createLine, int destroyLine);
  ~SubpixelParameter() override;
  void inferShape() override;

  // Top 0 from bottom 0, then the operator's check.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  yew_x86_subpixel_param *record = nullptr;

 protected:
  void setFactor(uint64_t factor, int line);

 private:
  int method_;
  const char *source_;
  int destroyLine_;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
