// The pooling layer's settings, turned into the pooling operator's record.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_POOLING_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_POOLING_PARAM_H

#include <cstdint>

#include "parameters/layer_param.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

class PoolingParameterBase : public LayerParameter {
 public:
  PoolingParameterBase();
  ~PoolingParameterBase() override;

  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_pooling_param *record = nullptr;
  int32_t globalPooling = 0;
  int32_t mode = 0;  // 0 max, 1 average counting padding, 2 average over input positions

 private:
  void setRecord(int64_t kernelH, int64_t kernelW, int64_t padH, int64_t padW, int64_t strideH,
                 int64_t strideW, bool ceil, int line);
};

// Where a shape step reports its failure: the source and the lines of the record read-back, the
// record rewrite, the output shape and the check.
struct PoolingShapeSite {
  const char *source;
  int get, set, shape, check;
};

// Global pooling first makes the window the bottom's plane; then the tops take the operator's
// output shape (top 1 too, when given) and top 0 is checked.
void inferPoolingShape(yew_x86_pooling_param *record, bool global, const Tensor &in, Tensor &top,
                       Tensor *second, const PoolingShapeSite &site);

}  // namespace yewwrapper
}  // namespace hpc

#endif
