// The fused n16chw Winograd convolutions F(2x2,3x3), F(4x4,3x3) (plain and distributed) and
// F(6x6,3x3): 3x3 stride-1 convolutions of one group whose input transform, 16-channel GEMM and
// output transform (bias, addition, ReLU, channel-slice write) run in one pass over tile blocks.
// One frame over the tile side and the arrangement (fused_winograd_avx_fma.h, built for FMA) and
// plain-code sizes and filter transforms (fused_winograd.cc); every variant is a row of
// fused_winograd_kernels.inc. The 0x1000-level functions size and lay out 32-lane blocks and
// compute nothing.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_FUSED_WINOGRAD_H
#define YEW_RUNTIME_X86_GENERATED_CONV_FUSED_WINOGRAD_H

#include <stdint.h>

#include "conv/winograd/winograd_sets.h"

namespace yew::generated {

// The kernel class's fusion record, read field by field (packed: no gaps).
#pragma pack(push, 4)
struct ConvFusionRecord {
  uint32_t flags;  // bit 0 ReLU, bit 1 add extra_inputs[0], bit 5 dst_image_stride applies
  int32_t post_op;
  int32_t extra_count;
  const float *const *extra_inputs;
  int32_t fuse_word;
  const float *fuse_data;
  int32_t dst_image_stride;
};
#pragma pack(pop)

// The transform matrices of F(m x m, 3x3), n = m + 2: input BT (n x n), filter G (n x 3), output
// AT (m x n), the operator library's sets (G's fractions single-precision divisions).
template <int M> struct FusedWinogradMatrices;
template <> struct FusedWinogradMatrices<2> : yew_x86::winograd::F2x3Avx {
  static constexpr bool kSumFromZero = false;
};
template <> struct FusedWinogradMatrices<4> : yew_x86::winograd::F4x3 {
  static constexpr bool kSumFromZero = false;
};
template <> struct FusedWinogradMatrices<6> : yew_x86::winograd::F6x3 {
  static constexpr bool kSumFromZero = true;  // each filter-transform sum starts from +0
};

// U = G w Gt of one 3x3 filter (w row-major), single-precision products and sums in index
// order without fused multiply-add, each sum from +0 with FROM_ZERO (as the plain nchw family
// asks at every m); u holds (m + 2)^2 values, position a (m + 2) + b.
template <int M, bool FROM_ZERO = FusedWinogradMatrices<M>::kSumFromZero>
inline void fusedWinogradFilterTile(const float *w, float *u) {
  using W = FusedWinogradMatrices<M>;
  constexpr int N = M + 2;
  float t[N][3];
  for (int a = 0; a < N; ++a)
    for (int l = 0; l < 3; ++l) {
      float s = FROM_ZERO ? 0.0f + W::G[a][0] * w[l] : W::G[a][0] * w[l];
      s = s + W::G[a][1] * w[3 + l];
      t[a][l] = s + W::G[a][2] * w[6 + l];
    }
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) {
      float s = FROM_ZERO ? 0.0f + t[a][0] * W::G[b][0] : t[a][0] * W::G[b][0];
      s = s + t[a][1] * W::G[b][1];
      u[a * N + b] = s + t[a][2] * W::G[b][2];
    }
}

// Six-tile GEMM members (k tiles x 16 lanes over icn input channels) and their selectors.
using FusedWinogradGemmFn = void (*)(float *product, const float *panel, const float *operand,
                                     int32_t icn);

// The arguments of the execute entries, the workspace sizes, the filter transforms and the
// tile blocks, the same at both levels.
#define YNCR_FWINO_EXECUTE_ARGS                                                                 \
  const float *src, const int32_t *batch, const int32_t *ic_per_group, const int32_t *group,   \
      const int32_t *in_h, const int32_t *in_w, const int32_t *oc_per_group,                   \
      const int32_t *pad_h, const int32_t *pad_w, const float *filter, const float *bias,      \
      float *workspace, float *dst, const ConvFusionRecord *fusion
#define YNCR_FWINO_WORKSPACE_ARGS                                                               \
  const int32_t *batch, const int32_t *group, const int32_t *oc_per_group,                     \
      const int32_t *ic_per_group, const int32_t *in_h, const int32_t *in_w,                   \
      const int32_t *pad_h, const int32_t *pad_w
#define YNCR_FWINO_TRANSFORM_ARGS                                                               \
  const float *filter, const int32_t *group, const int32_t *oc_per_group,                      \
      const int32_t *ic_per_group, float *transformed
#define YNCR_FWINO_TILES_ARGS                                                                   \
  const int32_t *batch, const int32_t *in_h, const int32_t *in_w, const int32_t *pad_h,        \
      const int32_t *pad_w
#define YNCR_FWINO_DECLARE_ENTRIES(prefix)                                                     \
  void prefix##_execute(YNCR_FWINO_EXECUTE_ARGS);                                              \
  void prefix##_execute_isa4096(YNCR_FWINO_EXECUTE_ARGS);                                      \
  int64_t prefix##_workspace_bytes(YNCR_FWINO_WORKSPACE_ARGS);                                 \
  int64_t prefix##_workspace_bytes_isa4096(YNCR_FWINO_WORKSPACE_ARGS);                         \
  int64_t prefix##_transformed_filter_bytes(const int32_t *group, const int32_t *ic_per_group, \
                                            const int32_t *oc_per_group);                      \
  int64_t prefix##_transformed_filter_bytes_isa4096(                                           \
      const int32_t *group, const int32_t *ic_per_group, const int32_t *oc_per_group);         \
  void prefix##_transform_filter(YNCR_FWINO_TRANSFORM_ARGS);                                   \
  void prefix##_transform_filter_isa4096(YNCR_FWINO_TRANSFORM_ARGS);                           \
  int32_t prefix##_ic_block(const int32_t *oc_per_group, const int32_t *ic_per_group);         \
  int32_t prefix##_ic_block_isa4096(const int32_t *oc_per_group, const int32_t *ic_per_group); \
  int32_t prefix##_tiles_per_block(YNCR_FWINO_TILES_ARGS);                                     \
  int32_t prefix##_tiles_per_block_isa4096(YNCR_FWINO_TILES_ARGS);
#define YNCR_FWINO_VARIANT(set, prefix, m, arrangement, tiles, prefetch, tail) \
  YNCR_FWINO_DECLARE_ENTRIES(prefix)
#define YNCR_FWINO_GEMM(set, prefix, kind, k) \
  void prefix##_gemm_##kind##_t##k(float *product, const float *panel, const float *operand, \
                                   int32_t icn);
// Output members: a tile member (dst, products, 16 bias lanes, scratch, position stride, row
// stride, added tile), the F(2x2) block walker (dst, products, bias of oc16, oc16, tiles per
// block, OH, OW, rows, cols, added tile) and its shapes (dst, products, bias, tiles per block,
// row stride, added tile).
#define YNCR_FWINO_DECLARE_tile(prefix, mode)                                                  \
  void prefix##_output_transform_##mode(float *dst, const float *Mt, const float *bias,        \
                                        float *scratch, int64_t pstride, int64_t row,          \
                                        const float *add);
#define YNCR_FWINO_DECLARE_blocks(prefix, mode)                                                \
  void prefix##_output_transform_##mode(float *dst, const float *Mt, const float *bias,        \
                                        int64_t oc16, int64_t tpb, int64_t OH, int64_t OW,     \
                                        int64_t rows, int64_t cols, const float *add);
#define YNCR_FWINO_DECLARE_SHAPE(prefix, mode, shape)                                          \
  void prefix##_output_transform_##mode##_##shape(float *dst, const float *Mt,                 \
                                                  const float *bias, int64_t tpb, int64_t row, \
                                                  const float *add);
#define YNCR_FWINO_DECLARE_r1c1(prefix, mode) YNCR_FWINO_DECLARE_SHAPE(prefix, mode, r1c1)
#define YNCR_FWINO_DECLARE_r1c2(prefix, mode) YNCR_FWINO_DECLARE_SHAPE(prefix, mode, r1c2)
#define YNCR_FWINO_DECLARE_r2c1(prefix, mode) YNCR_FWINO_DECLARE_SHAPE(prefix, mode, r2c1)
#define YNCR_FWINO_DECLARE_r2c2(prefix, mode) YNCR_FWINO_DECLARE_SHAPE(prefix, mode, r2c2)
#define YNCR_FWINO_OUTPUT(set, prefix, mode, shape) YNCR_FWINO_DECLARE_##shape(prefix, mode)
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_kernels.inc"
#undef YNCR_FWINO_DECLARE_ENTRIES

// The GEMM members of the table, in its order.
struct FusedWinogradGemmMember {
  const char *name;
  const char *prefix;
  bool acc;
  int32_t k;
  FusedWinogradGemmFn fn;
};
extern const FusedWinogradGemmMember kFusedWinogradGemmMembers[];
extern const int kFusedWinogradGemmMemberCount;

}  // namespace yew::generated

#endif
