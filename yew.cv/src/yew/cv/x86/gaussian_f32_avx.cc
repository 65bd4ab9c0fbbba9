// The float Gaussian engine for the AVX level (this file alone is compiled for it).
#include "gaussian_f32_impl.h"

namespace yew::cv::x86 {
const GaussianF32Variant kGaussianF32_avx = makeGaussianF32Variant(kGaussianF32Row_avx);
}
