// The FMA body of the local convolution's tap step (fused multiply-add).
#include "conv/local/local_conv_kernels.h"
#include "simd/lanes_avx.h"

namespace yew_x86 {
namespace local_conv {

void tapFma(const float *padded, int64_t Wp, const float *plane, float *out, int64_t H, int64_t W,
            int64_t i, int64_t j) {
  tap<Avx<float>, Fused>(padded, Wp, plane, out, H, W, i, j);
}

}  // namespace local_conv
}  // namespace yew_x86
