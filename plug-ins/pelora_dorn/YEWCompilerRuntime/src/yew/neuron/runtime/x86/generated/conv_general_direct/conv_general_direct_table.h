// The general direct convolution's members as conv_general_direct_kernels.inc lists them: the
// name and argument macros, the declarations of every driver, micro-kernel, selector and row
// copy, and the row records that the selectors, the drivers' edge switch and the tests read.
//
// Micro-kernel contract: dst (the tile's first pixel in the plane of the block's first channel),
// panel (channels x K rows of W = 5 S + K floats), filter block (channels x K x K taps of 16
// lanes), bias (16 floats), channels (at least 1) and plane_size (the floats between channel
// planes); tails and the tail selector add w and r. Scalars by address, never written. Each
// stored value is bias, then one fused multiply-add per tap in the order input channel, kernel
// row, kernel column (then the ReLU, max(acc, +0)), so every member of a pair gives the same
// bits. Members with r <= 8 read bias and filter lanes 0..7 only; r = 1 never reads plane_size.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_GENERAL_DIRECT_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_GENERAL_DIRECT_TABLE_H

#include <stdint.h>

#define YNCR_GD_TILE_ARGS                                                                  \
  float *dst, const float *panel, const float *filter_block, const float *bias,            \
      const int32_t *channels, const int32_t *plane_size
#define YNCR_GD_TAIL_ARGS YNCR_GD_TILE_ARGS, const int32_t *w, const int32_t *r
#define YNCR_GD_EDGE_SELECT_ARGS YNCR_GD_TILE_ARGS, const int32_t *r
// (src, batch, channels and num_output per group, group, src_h, src_w, pads, packed filter,
// bias of group x num_output, workspace, dst): the drivers' order, not the entry's.
#define YNCR_GD_DRIVER_ARGS                                                                 \
  const float *src, const int32_t *batch, const int32_t *channels, const int32_t *group,    \
      const int32_t *src_h, const int32_t *src_w, const int32_t *num_output,                \
      const int32_t *pad_h, const int32_t *pad_w, const float *packed_filter,               \
      const float *bias, float *workspace, float *dst

#define YNCR_GD_DRIVER_NAME(P, K, S) P##_f##K##x##K##s##S
#define YNCR_GD_FULL_NAME(P, K, S) P##_f##K##x##K##s##S##_full
#define YNCR_GD_EDGE_NAME(P, K, S, r) P##_f##K##x##K##s##S##_edge_oc##r
#define YNCR_GD_TAIL_NAME(P, K, S, w, r) P##_f##K##x##K##s##S##_tail_w##w##_oc##r
#define YNCR_GD_TAIL_SELECT_NAME(P, K, S) P##_f##K##x##K##s##S##_tail_select
#define YNCR_GD_EDGE_SELECT_NAME(P, K, S) P##_f##K##x##K##s##S##_edge_select
#define YNCR_GD_COPY_ROW_NAME(N) conv_general_direct_relu_copy_row##N
#define YNCR_GD_STR2(x) #x
#define YNCR_GD_STR(x) YNCR_GD_STR2(x)

// M(args..., n) for n = 1..5, 1..6, 1..15, 1..16.
#define YNCR_GD_N5(M, ...) \
  M(__VA_ARGS__, 1) M(__VA_ARGS__, 2) M(__VA_ARGS__, 3) M(__VA_ARGS__, 4) M(__VA_ARGS__, 5)
#define YNCR_GD_N6(M, ...) YNCR_GD_N5(M, __VA_ARGS__) M(__VA_ARGS__, 6)
#define YNCR_GD_R15(M, ...)                                                                  \
  M(__VA_ARGS__, 1) M(__VA_ARGS__, 2) M(__VA_ARGS__, 3) M(__VA_ARGS__, 4) M(__VA_ARGS__, 5)  \
  M(__VA_ARGS__, 6) M(__VA_ARGS__, 7) M(__VA_ARGS__, 8) M(__VA_ARGS__, 9) M(__VA_ARGS__, 10) \
  M(__VA_ARGS__, 11) M(__VA_ARGS__, 12) M(__VA_ARGS__, 13) M(__VA_ARGS__, 14) M(__VA_ARGS__, 15)
#define YNCR_GD_R16(M, ...) YNCR_GD_R15(M, __VA_ARGS__) M(__VA_ARGS__, 16)
// Edge members: r 1..15 plain (16 channels are the full member), 1..16 with the ReLU.
#define YNCR_GD_EDGES_0 YNCR_GD_R15
#define YNCR_GD_EDGES_1 YNCR_GD_R16
#define YNCR_GD_IF_0(...)
#define YNCR_GD_IF_1(...) __VA_ARGS__
#define YNCR_GD_PICK_0(plain, relu) plain
#define YNCR_GD_PICK_1(plain, relu) relu
// Tails: M(P, RELU, K, S, w, r) for w 1..widest, r 1..16.
#define YNCR_GD_TAIL_ROW(M, P, RELU, K, S, w) YNCR_GD_R16(M, P, RELU, K, S, w)
#define YNCR_GD_TAILS(M, P, RELU, K, S, WIDEST) \
  YNCR_GD_N##WIDEST(YNCR_GD_TAIL_ROW, M, P, RELU, K, S)

namespace yew::generated {

using ConvGeneralDirectTileFn = void (*)(YNCR_GD_TILE_ARGS);
using ConvGeneralDirectTailFn = void (*)(YNCR_GD_TAIL_ARGS);
using ConvGeneralDirectEdgeSelectFn = void (*)(YNCR_GD_EDGE_SELECT_ARGS);
using ConvGeneralDirectDriverFn = void (*)(YNCR_GD_DRIVER_ARGS);
using ConvGeneralDirectCopyRowFn = void (*)(float *dst, const float *src);

#define YNCR_GD_DECLARE_EDGE(P, RELU, K, S, r) void YNCR_GD_EDGE_NAME(P, K, S, r)(YNCR_GD_TILE_ARGS);
#define YNCR_GD_DECLARE_TAIL(P, RELU, K, S, w, r) \
  void YNCR_GD_TAIL_NAME(P, K, S, w, r)(YNCR_GD_TAIL_ARGS);
#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                          \
  void YNCR_GD_DRIVER_NAME(P, K, S)(YNCR_GD_DRIVER_ARGS);                             \
  void YNCR_GD_FULL_NAME(P, K, S)(YNCR_GD_TILE_ARGS);                                 \
  YNCR_GD_EDGES_##RELU(YNCR_GD_DECLARE_EDGE, P, RELU, K, S)                           \
  YNCR_GD_TAILS(YNCR_GD_DECLARE_TAIL, P, RELU, K, S, WIDEST)                          \
  void YNCR_GD_TAIL_SELECT_NAME(P, K, S)(YNCR_GD_TAIL_ARGS);                          \
  YNCR_GD_IF_##RELU(void YNCR_GD_EDGE_SELECT_NAME(P, K, S)(YNCR_GD_EDGE_SELECT_ARGS);  \
                    void YNCR_GD_COPY_ROW_NAME(W)(float *dst, const float *src);)
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
#undef YNCR_GENERAL_DIRECT
#undef YNCR_GD_DECLARE_TAIL
#undef YNCR_GD_DECLARE_EDGE

// One micro-kernel: fused ReLU or not, kernel, stride, pixels w and channels r it stores, and
// kind: the full member (w 6, r 16) and the edge ones take tile arguments, the tails all eight.
enum ConvGeneralDirectKind { kGdFull, kGdEdge, kGdTail };
struct ConvGeneralDirectMember {
  int relu, K, S, w, r;
  ConvGeneralDirectKind kind;
  ConvGeneralDirectTileFn tile;
  ConvGeneralDirectTailFn tail;
  const char *name;
};
extern const ConvGeneralDirectMember kConvGeneralDirectMembers[];
extern const int kConvGeneralDirectMemberCount;

// One driver and its selectors (the edge selector only with the ReLU; null otherwise).
struct ConvGeneralDirectDriverRow {
  int relu, K, S, W, widest;
  ConvGeneralDirectDriverFn driver;
  ConvGeneralDirectTailFn tail_select;
  ConvGeneralDirectEdgeSelectFn edge_select;
  const char *name, *tail_select_name, *edge_select_name;
};
extern const ConvGeneralDirectDriverRow kConvGeneralDirectDrivers[];
extern const int kConvGeneralDirectDriverCount;

// The panel row copies, one per row width (the ReLU rows' widths).
struct ConvGeneralDirectCopyRow {
  int N;
  ConvGeneralDirectCopyRowFn fn;
  const char *name;
};
extern const ConvGeneralDirectCopyRow kConvGeneralDirectCopyRows[];
extern const int kConvGeneralDirectCopyRowCount;

}  // namespace yew::generated

#endif
