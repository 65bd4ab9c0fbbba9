/*
 * Shapes a pooling layer's top from bottom 0, the parameter record and the global pooling flag.
 */
#include "layers/pooling_base.h"

#include "parameters/convolution_common.h"
#include "parameters/pooling_base_param.h"

namespace hpc {
namespace yewwrapper {

void PoolingBase::reshape() {
  constexpr int kSettingLine = 14;
  constexpr int kTensorsLine = 15;
  constexpr int kGetLine = 18;
  constexpr int kSetLine = 21;
  constexpr int kShapeLine = 24;
  constexpr int kCheckLine = 27;
  static const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/pooling_base";
  // Null here means no parameter or one of another class; the check below has to precede the reads
  // of p.
  auto *p = dynamic_cast<PoolingParameterBase *>(parameter);
  requireSetting(p != nullptr, kSource, kSettingLine);
  Tensor *in = requireTensor(bottoms, 0, kSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kSource, kTensorsLine);
  // The braced values are matched by position, so the line constants must keep this order.
  inferPoolingShape(p->record, p->globalPooling != 0, *in, *out, nullptr,
                    {kSource, kGetLine, kSetLine, kShapeLine, kCheckLine});
}

}  // namespace yewwrapper
}  // namespace hpc
