// The activation family's layer types in the x86/ARM registry.
#include "parameters/abs_base_param.h"
#include "parameters/axpy_base_param.h"
#include "parameters/clip_base_param.h"
#include "parameters/dropout_param.h"
#include "parameters/eltwise_base_param.h"
#include "parameters/exp_base_param.h"
#include "parameters/getsum_base_param.h"
#include "parameters/hswish_param.h"
#include "parameters/log_base_param.h"
#include "parameters/movingavg_base_param.h"
#include "parameters/power_base_param.h"
#include "parameters/prelu_base_param.h"
#include "parameters/relu6_base_param.h"
#include "parameters/relu_base_param.h"
#include "parameters/sigmoid_param.h"
#include "parameters/sqrt_param.h"
#include "parameters/tanh_param.h"
#include "x86_arm/layers/abs_x86_arm.h"
#include "x86_arm/layers/axpy_x86_arm.h"
#include "x86_arm/layers/clip_x86_arm.h"
#include "x86_arm/layers/dropout_x86_arm.h"
#include "x86_arm/layers/eltwise_x86_arm.h"
#include "x86_arm/layers/exp_x86_arm.h"
#include "x86_arm/layers/getsum_x86_arm.h"
#include "x86_arm/layers/hswish_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/log_x86_arm.h"
#include "x86_arm/layers/movingavg_x86_arm.h"
#include "x86_arm/layers/power_x86_arm.h"
#include "x86_arm/layers/prelu_x86_arm.h"
#include "x86_arm/layers/relu6_x86_arm.h"
#include "x86_arm/layers/relu_x86_arm.h"
#include "x86_arm/layers/sigmoid_x86_arm.h"
#include "x86_arm/layers/sqrt_x86_arm.h"
#include "x86_arm/layers/tanh_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "x86_arm/parameters/abs_x86_arm_param.h"
#include "x86_arm/parameters/axpy_x86_arm_param.h"
#include "x86_arm/parameters/relu_x86_arm_param.h"
#include "x86_arm/parameters/relu6_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

// Ties each layer type name to the layer class and the parameter class that serve it. The two
// classes of an entry must belong together, because a layer may cast its parameter to the concrete
// class without a check. The string is the name seen from outside and can differ from the class
// prefix, as with Exp and EXPX86_ARM. ReLU, Abs, ReLU6, HSwish and Axpy pass false as the third
// template argument; the other twelve entries take the default of familyType. The list is built
// anew on each call and returned by value.
std::vector<FamilyType> activationFamilyTypes() {
  return {
      familyType<ReLUX86_ARM, ReLUParameterX86_ARM, false>("ReLU"),
      familyType<EltwiseX86_ARM, EltwiseParameterX86_ARM>("Eltwise"),
      familyType<PowerX86_ARM, PowerParameterX86_ARM>("Power"),
      familyType<PReLUX86_ARM, PReLUParameterX86_ARM>("PReLU"),
      familyType<SigmoidX86_ARM, SigmoidParameterX86_ARM>("Sigmoid"),
      familyType<TanHX86_ARM, TanHParameterX86_ARM>("TanH"),
      familyType<DropoutX86_ARM, DropoutParameterX86_ARM>("Dropout"),
      familyType<GetSumX86_ARM, GetSumParameterX86_ARM>("GetSum"),
      familyType<MovingAvgX86_ARM, MovingAvgParameterX86_ARM>("MovingAvg"),
      familyType<EXPX86_ARM, EXPParameterX86_ARM>("Exp"),
      familyType<AbsX86_ARM, AbsParameterX86_ARM, false>("Abs"),
      familyType<LogX86_ARM, LogParameterX86_ARM>("Log"),
      familyType<SqrtX86_ARM, SqrtParameterX86_ARM>("Sqrt"),
      familyType<ReLU6X86_ARM, ReLU6ParameterX86_ARM, false>("ReLU6"),
      familyType<HSwishX86_ARM, HSwishParameterX86_ARM, false>("HSwish"),
      familyType<ClipX86_ARM, ClipParameterX86_ARM>("Clip"),
      familyType<AxpyX86_ARM, AxpyParameterX86_ARM, false>("Axpy"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
