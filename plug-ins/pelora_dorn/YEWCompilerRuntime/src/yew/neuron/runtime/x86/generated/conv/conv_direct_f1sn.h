// The compiled-graph runtime's 1x1 direct convolution on nchw float tensors at strides (1, 1)
// and (2, 2): the two execute entries, the stride-1 bodies, the stride-2 subsampling, the
// channel blocking shared by packer, sizes and bodies, and the micro-kernels (128 leaves of
// conv_direct_f1sn_kernels.inc, 32 selectors by row count). AVX with FMA; scalars by address;
// nothing is validated or reported.
//
// Blocking (from the L2 size of the CPU record, 262144 when it reads below 64): when
// Cin_g x Cout4 weights exceed the L2 bytes, input blocks of min(Cin_g, 256) channels and
// output blocks of L2 / (4 icb) channels rounded up to 4 (at least 4); else one block each.
// Each later input block's sum starts from 0 and is added once to the stored output.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DIRECT_F1SN_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DIRECT_F1SN_H

#include <stdint.h>

namespace yew::generated {

/* Micro-kernels */

// Copying kinds: (out, input tile, filter quad, tile copy (written), bias, &ld, &K[, mask]);
// reading kinds: (out, filter quad, tile copy, bias, &ld, &K[, mask]). ld is the plane size
// (input channel and output row stride); the filter steps 4 floats per input channel.
#define YNCR_F1SN_COPY_ARGS                                                                  \
  float *out, const float *in, const float *filter, float *tilecopy, const float *bias,      \
      const int32_t *ld, const int32_t *K
#define YNCR_F1SN_READ_ARGS                                                                  \
  float *out, const float *filter, const float *tilecopy, const float *bias,                 \
      const int32_t *ld, const int32_t *K
using F1snCopyFn = void (*)(YNCR_F1SN_COPY_ARGS);
using F1snCopyMaskFn = void (*)(YNCR_F1SN_COPY_ARGS, const int32_t *mask);
using F1snReadFn = void (*)(YNCR_F1SN_READ_ARGS);
using F1snReadMaskFn = void (*)(YNCR_F1SN_READ_ARGS, const int32_t *mask);

#define YNCR_F1SN_ACT_none
#define YNCR_F1SN_ACT_relu _relu
#define YNCR_F1SN_PASTE_(a, b, c, d) a##b##c##d
#define YNCR_F1SN_PASTE(a, b, c, d) YNCR_F1SN_PASTE_(a, b, c, d)
// conv_direct_f1sn_<source>_<phase>[_relu] and its leaf ..._oc<rows>_<tile>.
#define YNCR_F1SN_STEM(source, phase, act) \
  YNCR_F1SN_PASTE(conv_direct_f1sn_, source##_, phase, YNCR_F1SN_ACT_##act)
#define YNCR_F1SN_LEAF_NAME(source, phase, act, rows, tile) \
  YNCR_F1SN_PASTE(YNCR_F1SN_STEM(source, phase, act), _oc, rows, _##tile)
#define YNCR_F1SN_SELECT_NAME(source, phase, act, tile) \
  YNCR_F1SN_PASTE(YNCR_F1SN_STEM(source, phase, act), _, tile, _select)

#define YNCR_F1SN_ARGS_copy_w8 YNCR_F1SN_COPY_ARGS
#define YNCR_F1SN_ARGS_copy_w16 YNCR_F1SN_COPY_ARGS
#define YNCR_F1SN_ARGS_copy_w24 YNCR_F1SN_COPY_ARGS
#define YNCR_F1SN_ARGS_copy_w8_mask YNCR_F1SN_COPY_ARGS, const int32_t *mask
#define YNCR_F1SN_ARGS_read_w8 YNCR_F1SN_READ_ARGS
#define YNCR_F1SN_ARGS_read_w16 YNCR_F1SN_READ_ARGS
#define YNCR_F1SN_ARGS_read_w24 YNCR_F1SN_READ_ARGS
#define YNCR_F1SN_ARGS_read_w8_mask YNCR_F1SN_READ_ARGS, const int32_t *mask

#define YNCR_F1SN_LEAF(set, source, phase, act, rows, tile) \
  void YNCR_F1SN_LEAF_NAME(source, phase, act, rows, tile)(YNCR_F1SN_ARGS_##source##_##tile);
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn_kernels.inc"
#undef YNCR_F1SN_LEAF

// The eight kinds and four widths of the selectors; a selector takes its leaves' arguments and
// then &rows, and does nothing unless rows is 1 to 4.
#define YNCR_F1SN_KINDS(X, tile) \
  X(copy, bias, none, tile)      \
  X(copy, bias, relu, tile)      \
  X(copy, acc, none, tile)       \
  X(copy, acc, relu, tile)       \
  X(read, bias, none, tile)      \
  X(read, bias, relu, tile)      \
  X(read, acc, none, tile)       \
  X(read, acc, relu, tile)
#define YNCR_F1SN_SELECTORS(X) \
  YNCR_F1SN_KINDS(X, w8)       \
  YNCR_F1SN_KINDS(X, w8_mask)  \
  YNCR_F1SN_KINDS(X, w16)      \
  YNCR_F1SN_KINDS(X, w24)
#define YNCR_F1SN_SELECT_DECLARE(source, phase, act, tile)        \
  void YNCR_F1SN_SELECT_NAME(source, phase, act, tile)(YNCR_F1SN_ARGS_##source##_##tile, \
                                                       const int32_t *rows);
YNCR_F1SN_SELECTORS(YNCR_F1SN_SELECT_DECLARE)
#undef YNCR_F1SN_SELECT_DECLARE

enum F1snTile { kF1snW8 = 0, kF1snW8Mask = 1, kF1snW16 = 2, kF1snW24 = 3 };

// One leaf (one row of the table): the pointer of its source and tile is set.
struct F1snKernelRow {
  const char *name;
  bool copy, acc, relu;
  int rows;
  F1snTile tile;
  F1snCopyFn copy_fn;
  F1snCopyMaskFn copy_mask_fn;
  F1snReadFn read_fn;
  F1snReadMaskFn read_mask_fn;
};
extern const F1snKernelRow kF1snLeafRows[];
extern const int kF1snLeafRowCount;

using F1snCopySelectFn = void (*)(YNCR_F1SN_COPY_ARGS, const int32_t *rows);
using F1snCopyMaskSelectFn = void (*)(YNCR_F1SN_COPY_ARGS, const int32_t *mask,
                                      const int32_t *rows);
using F1snReadSelectFn = void (*)(YNCR_F1SN_READ_ARGS, const int32_t *rows);
using F1snReadMaskSelectFn = void (*)(YNCR_F1SN_READ_ARGS, const int32_t *mask,
                                      const int32_t *rows);
// One selector: the pointer of its source and tile is set.
struct F1snSelectRow {
  const char *name;
  bool copy, acc, relu;
  F1snTile tile;
  F1snCopySelectFn copy_fn;
  F1snCopyMaskSelectFn copy_mask_fn;
  F1snReadSelectFn read_fn;
  F1snReadMaskSelectFn read_mask_fn;
};
extern const F1snSelectRow kF1snSelectRows[];
extern const int kF1snSelectRowCount;

/* Entries */

// (input, &N, &group, &H, &W, &stride_h, &stride_w, &Cin_g, packed filter, bias, &Cout_g,
// workspace, output): strides (1, 1) and (2, 2) only; any other pair writes nothing. (The
// macros give the parameter lists of both the declarations and the definitions.)
#define YNCR_F1SN_EXECUTE(entry)                                                           \
  void entry(const float *input, const int32_t *N, const int32_t *group, const int32_t *H, \
             const int32_t *W, const int32_t *stride_h, const int32_t *stride_w,           \
             const int32_t *Cin_g, const float *filter, const float *bias,                 \
             const int32_t *Cout_g, float *workspace, float *output)
YNCR_F1SN_EXECUTE(conv_direct_f1sn_execute);
YNCR_F1SN_EXECUTE(conv_direct_f1sn_relu_execute);
// The stride-1 bodies (input, &N, &group, &H, &W, &Cin_g, filter, bias, &Cout_g, workspace,
// output). The workspace's first 32 x Cin_g floats are the tile copy.
#define YNCR_F1SN_STRIDE1(entry)                                                             \
  void entry(const float *input, const int32_t *N, const int32_t *group, const int32_t *H,   \
             const int32_t *W, const int32_t *Cin_g, const float *filter, const float *bias, \
             const int32_t *Cout_g, float *workspace, float *output)
YNCR_F1SN_STRIDE1(conv_direct_f1sn_f1x1s1);
YNCR_F1SN_STRIDE1(conv_direct_f1sn_relu_f1x1s1);
// count images of group x Cin_g dense H x W planes to ceil(H / 2) x ceil(W / 2) planes of
// their even rows and columns.
void conv_direct_f1sn_subsample_input(float *destination, const float *source,
                                      const int32_t *count, const int32_t *group,
                                      const int32_t *Cin_g, const int32_t *H, const int32_t *W);
// 8 - r zero lanes, then r all-ones lanes (r 0 to 8).
void conv_direct_f1sn_tail_mask(int32_t *mask, int32_t r);

/* Blocking, packing and sizes */

// The L2 size field of the CPU record as it is (the rule reads below 64 as 262144).
int64_t conv_direct_f1sn_l2_bytes();
// The output block (*ocb) and input block (*icb) of the blocking rule above.
void conv_direct_f1sn_plan_blocks(const int32_t *Cout4, const int32_t *Cin_g, int64_t *ocb,
                                  int64_t *icb);
int64_t conv_direct_f1sn_round_up(const int64_t *value, const int32_t *step);
// Per group Cout4 x (Cin_g rounded up to icb) floats: input block b at b x icb x Cout4, in it
// the quads one after another, icn records of 4 weights each (zero past Cout_g).
void conv_direct_f1sn_pack_filter(const float *source, const int32_t *group,
                                  const int32_t *Cout_g, const int32_t *Cin_g,
                                  float *destination);
int64_t conv_direct_f1sn_packed_elements(const int32_t *group, const int32_t *Cin_g,
                                         const int32_t *Cout_g);
int64_t conv_direct_f1sn_packed_filter_bytes(const int32_t *group, const int32_t *Cin_g,
                                             const int32_t *Cout_g);
// 4 x (32 Cin_g + the subsampled batch at stride (2, 2)); Cout_g is not read.
int64_t conv_direct_f1sn_workspace_bytes(const int32_t *Cin_g, const int32_t *Cout_g,
                                         const int32_t *N, const int32_t *group,
                                         const int32_t *H, const int32_t *W,
                                         const int32_t *stride_h, const int32_t *stride_w);
// 1 for a 1x1 filter at strides (1, 1) or (2, 2), else 0.
int32_t conv_direct_f1sn_supported(const int32_t *kernel_h, const int32_t *kernel_w,
                                   const int32_t *stride_h, const int32_t *stride_w);
int64_t conv_direct_f1sn_tile_copy_elements(const int32_t *Cin_g);

}  // namespace yew::generated

#endif
