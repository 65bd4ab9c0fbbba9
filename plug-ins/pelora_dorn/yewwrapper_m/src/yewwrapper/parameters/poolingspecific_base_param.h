// Settings of pooling to a requested output size: the mode, the requested width and height and
// the operator record that shape inference fills from them.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_POOLING_SPECIFIC_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_POOLING_SPECIFIC_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

class PoolingSpecificParameterBase : public LayerParameter {
 public:
  PoolingSpecificParameterBase();
  ~PoolingSpecificParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void shapeTops(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                 const char *source, int setLine, int shapeLine, int checkLine) const;

  yew_x86_pooling_specific_param *record = nullptr;
  int32_t mode = 0;
  int32_t spe_w = 0;
  int32_t spe_h = 0;

 private:
  void requireSizes(int line) const;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
