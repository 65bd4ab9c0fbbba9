// The float Gaussian engine for baseline x86-64.
#include "gaussian_f32_impl.h"

namespace yew::cv::x86 {
const GaussianF32Variant kGaussianF32_portable = makeGaussianF32Variant(kGaussianF32Row_portable);
}
