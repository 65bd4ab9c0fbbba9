// The plain parts of the convolution by im2col and GEMM: the packed level's scratch, filter
// size and packer.
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"

#include "yew/generated/gemm.h"

namespace yew::generated {

int64_t conv_gemm_scratch_bytes_isa4096() { return gemm_workspace_bytes_isa4096("P", "N"); }

int64_t conv_gemm_packed_filter_bytes_isa4096(const int *group, const int *ic_per_group,
                                              const int *oc_per_group, const int *kernel_h,
                                              const int *kernel_w) {
  const int K = *ic_per_group * *kernel_h * *kernel_w;
  return *group * sgemm_packed_bytes_isa4096(oc_per_group, &K);
}

void conv_gemm_pack_filter_isa4096(const float *source, float *destination, const int *group,
                                   const int *ic_per_group, const int *oc_per_group,
                                   const int *kernel_h, const int *kernel_w) {
  const int K = *ic_per_group * *kernel_h * *kernel_w;
  const int64_t block = sgemm_packed_bytes_isa4096(oc_per_group, &K) / 4;
  for (int g = 0; g < *group; ++g)
    conv_gemm_pack_filter_body_isa4096("N", oc_per_group, &K, destination + g * block);
  (void)source;  // the body has no packed layout to read it into
}

}  // namespace yew::generated
