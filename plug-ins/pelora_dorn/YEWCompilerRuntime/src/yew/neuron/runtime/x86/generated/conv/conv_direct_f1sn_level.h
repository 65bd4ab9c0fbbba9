// The 1x1 direct convolution on nchw tensors at one set (conv_direct_f1sn_kernels.inc names
// avx_fma only, so the entries, the blocking and the sizes below are compiled once, for AVX with
// FMA, with the leaves): the leaves as instances of the operator library's 1x1 tile template,
// the selectors formed from the same rows, the bodies over blocks, pixel tiles and quads, the
// stride-2 path, the packer and the sizes.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "conv/direct/k1x1_tile.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn.h"

namespace yew::generated {
namespace {

// The families below turn the tokens of a table row into template arguments by pasting. A new
// width needs an entry in TILE, ENUM, MASK, CALL, FN and FIELD, and in the ARGS macros of the
// header, or the expansion leaves an undefined name and the build stops.
#define YNCR_F1SN_IS_copy true
#define YNCR_F1SN_IS_read false
#define YNCR_F1SN_IS_acc true
#define YNCR_F1SN_IS_bias false
#define YNCR_F1SN_IS_relu true
#define YNCR_F1SN_IS_none false
#define YNCR_F1SN_TILE_w8 8
// Width 0 selects the masked instance of the tile template. It is also the one kind whose MASK
// entry is a real pointer; the full widths pass nullptr.
#define YNCR_F1SN_TILE_w8_mask 0
#define YNCR_F1SN_TILE_w16 16
#define YNCR_F1SN_TILE_w24 24
#define YNCR_F1SN_ENUM_w8 kF1snW8
#define YNCR_F1SN_ENUM_w8_mask kF1snW8Mask
#define YNCR_F1SN_ENUM_w16 kF1snW16
#define YNCR_F1SN_ENUM_w24 kF1snW24
#define YNCR_F1SN_MASK_w8 nullptr
#define YNCR_F1SN_MASK_w16 nullptr
#define YNCR_F1SN_MASK_w24 nullptr
#define YNCR_F1SN_MASK_w8_mask mask
#define YNCR_F1SN_CALL_copy_w8 out, in, filter, tilecopy, bias, ld, K
#define YNCR_F1SN_CALL_copy_w16 YNCR_F1SN_CALL_copy_w8
#define YNCR_F1SN_CALL_copy_w24 YNCR_F1SN_CALL_copy_w8
#define YNCR_F1SN_CALL_copy_w8_mask YNCR_F1SN_CALL_copy_w8, mask
#define YNCR_F1SN_CALL_read_w8 out, filter, tilecopy, bias, ld, K
#define YNCR_F1SN_CALL_read_w16 YNCR_F1SN_CALL_read_w8
#define YNCR_F1SN_CALL_read_w24 YNCR_F1SN_CALL_read_w8
#define YNCR_F1SN_CALL_read_w8_mask YNCR_F1SN_CALL_read_w8, mask

// The prefetch reaches the tile's first float in the next input channel.
template <bool ACC, bool RELU, int R, int TILE>
void copyLeaf(YNCR_F1SN_COPY_ARGS, const int32_t *mask) {
  yew_x86::conv::k1x1<ACC, true, TILE, R, RELU, 1>(out, in, filter, tilecopy, bias, *ld, *K,
                                                    mask);
}
template <bool ACC, bool RELU, int R, int TILE>
void readLeaf(YNCR_F1SN_READ_ARGS, const int32_t *mask) {
  // The template's tile-copy pointer is written by copying kinds only.
  yew_x86::conv::k1x1<ACC, false, TILE, R, RELU, 1>(out, nullptr, filter,
                                                     const_cast<float *>(tilecopy), bias, *ld,
                                                     *K, mask);
}
#define YNCR_F1SN_LEAF_copy copyLeaf
#define YNCR_F1SN_LEAF_read readLeaf

}  // namespace

// The call list is pasted with _w8 whatever the tile, because copyLeaf and readLeaf take the mask
// as a separate last argument. Pasting the row's own tile would hand the mask over twice for
// w8_mask.
#define YNCR_F1SN_LEAF(set, source, phase, act, rows, tile)                                    \
  PELORA_AT_##set(void YNCR_F1SN_LEAF_NAME(source, phase, act, rows, tile)(                    \
      YNCR_F1SN_ARGS_##source##_##tile) {                                                      \
    YNCR_F1SN_LEAF_##source<YNCR_F1SN_IS_##phase, YNCR_F1SN_IS_##act, rows,                   \
                            YNCR_F1SN_TILE_##tile>(YNCR_F1SN_CALL_##source##_w8,               \
                                                   YNCR_F1SN_MASK_##tile);                     \
  })
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn_kernels.inc"
#undef YNCR_F1SN_LEAF

// Each expansion fills the last four fields of a row in the order copy, copy with mask, read, read
// with mask. Leaf rows and selector rows share these macros, so both structs must keep that field
// order.
#define YNCR_F1SN_FN_copy_w8(f) f, nullptr, nullptr, nullptr
#define YNCR_F1SN_FN_copy_w16(f) f, nullptr, nullptr, nullptr
#define YNCR_F1SN_FN_copy_w24(f) f, nullptr, nullptr, nullptr
#define YNCR_F1SN_FN_copy_w8_mask(f) nullptr, f, nullptr, nullptr
#define YNCR_F1SN_FN_read_w8(f) nullptr, nullptr, f, nullptr
#define YNCR_F1SN_FN_read_w16(f) nullptr, nullptr, f, nullptr
#define YNCR_F1SN_FN_read_w24(f) nullptr, nullptr, f, nullptr
#define YNCR_F1SN_FN_read_w8_mask(f) nullptr, nullptr, nullptr, f
// Two steps are needed: the outer macro expands the pasted name first, and the inner one then
// quotes the result instead of the macro call.
#define YNCR_F1SN_STR_(x) #x
#define YNCR_F1SN_STR(x) YNCR_F1SN_STR_(x)

// constexpr lets leafOf search the rows during compilation, while the extern declaration in the
// header still gives the table external linkage.
constexpr F1snKernelRow kF1snLeafRows[] = {
#define YNCR_F1SN_LEAF(set, source, phase, act, rows, tile)                                   \
  PELORA_AT_##set({YNCR_F1SN_STR(YNCR_F1SN_LEAF_NAME(source, phase, act, rows, tile)),        \
                   YNCR_F1SN_IS_##source, YNCR_F1SN_IS_##phase, YNCR_F1SN_IS_##act, rows,     \
                   YNCR_F1SN_ENUM_##tile,                                                     \
                   YNCR_F1SN_FN_##source##_##tile(                                            \
                       YNCR_F1SN_LEAF_NAME(source, phase, act, rows, tile))}, )
#include "yew/neuron/runtime/x86/generated/conv/conv_direct_f1sn_kernels.inc"
#undef YNCR_F1SN_LEAF
};
const int kF1snLeafRowCount = static_cast<int>(sizeof(kF1snLeafRows) / sizeof(kF1snLeafRows[0]));

namespace {

// The leaf of (kind, width, rows) among the rows: a row missing from the table fails the build.
template <class Fn>
constexpr Fn leafOf(bool copy, bool acc, bool relu, F1snTile tile, int rows,
                    Fn F1snKernelRow::*field) {
  for (const F1snKernelRow &r : kF1snLeafRows)
    if (r.copy == copy && r.acc == acc && r.relu == relu && r.tile == tile && r.rows == rows)
      return r.*field;
  // Null stands for a missing row, and also results when the field does not match the tile of the
  // row found. Both cases reach the static_assert through complete().
  return nullptr;
}

// The leaves of one kind and width, where index i serves i + 1 output rows.
template <class Fn>
struct Quads {
  Fn fn[4];
};
template <class Fn>
constexpr Quads<Fn> quadsOf(bool copy, bool acc, bool relu, F1snTile tile,
                            Fn F1snKernelRow::*field) {
  return {{leafOf(copy, acc, relu, tile, 1, field), leafOf(copy, acc, relu, tile, 2, field),
           leafOf(copy, acc, relu, tile, 3, field), leafOf(copy, acc, relu, tile, 4, field)}};
}
template <class Fn>
constexpr bool complete(const Quads<Fn> &q) {
  return q.fn[0] && q.fn[1] && q.fn[2] && q.fn[3];
}

#define YNCR_F1SN_FIELD_copy_w8 &F1snKernelRow::copy_fn
#define YNCR_F1SN_FIELD_copy_w16 &F1snKernelRow::copy_fn
#define YNCR_F1SN_FIELD_copy_w24 &F1snKernelRow::copy_fn
#define YNCR_F1SN_FIELD_copy_w8_mask &F1snKernelRow::copy_mask_fn
#define YNCR_F1SN_FIELD_read_w8 &F1snKernelRow::read_fn
#define YNCR_F1SN_FIELD_read_w16 &F1snKernelRow::read_fn
#define YNCR_F1SN_FIELD_read_w24 &F1snKernelRow::read_fn
#define YNCR_F1SN_FIELD_read_w8_mask &F1snKernelRow::read_mask_fn

}  // namespace

// The four leaves are looked up at compile time, so a call costs one range check and one indirect
// jump. Here CALL is pasted with the real tile, since a masked leaf takes the mask as its own last
// argument.
#define YNCR_F1SN_SELECT_DEFINE(source, phase, act, tile)                                     \
  void YNCR_F1SN_SELECT_NAME(source, phase, act, tile)(YNCR_F1SN_ARGS_##source##_##tile,      \
                                                       const int32_t *rows) {                 \
    static constexpr auto kQuads =                                                            \
        quadsOf(YNCR_F1SN_IS_##source, YNCR_F1SN_IS_##phase, YNCR_F1SN_IS_##act,              \
                YNCR_F1SN_ENUM_##tile, YNCR_F1SN_FIELD_##source##_##tile);                    \
    static_assert(complete(kQuads), "a leaf of this selector has no row");                    \
    if (*rows >= 1 && *rows <= 4) kQuads.fn[*rows - 1](YNCR_F1SN_CALL_##source##_##tile);     \
  }
YNCR_F1SN_SELECTORS(YNCR_F1SN_SELECT_DEFINE)
#undef YNCR_F1SN_SELECT_DEFINE

const F1snSelectRow kF1snSelectRows[] = {
#define YNCR_F1SN_SELECT_ROW(source, phase, act, tile)                                        \
  {YNCR_F1SN_STR(YNCR_F1SN_SELECT_NAME(source, phase, act, tile)), YNCR_F1SN_IS_##source,     \
   YNCR_F1SN_IS_##phase, YNCR_F1SN_IS_##act, YNCR_F1SN_ENUM_##tile,                           \
   YNCR_F1SN_FN_##source##_##tile(YNCR_F1SN_SELECT_NAME(source, phase, act, tile))},
    YNCR_F1SN_SELECTORS(YNCR_F1SN_SELECT_ROW)
#undef YNCR_F1SN_SELECT_ROW
};
const int kF1snSelectRowCount =
    static_cast<int>(sizeof(kF1snSelectRows) / sizeof(kF1snSelectRows[0]));
/* Blocking, packing and sizes: one rule for all of them and the bodies. */

int64_t conv_direct_f1sn_l2_bytes() { return yew::common::getCpuInfo()->l2CacheSize; }

int64_t conv_direct_f1sn_round_up(const int64_t *value, const int32_t *step) {
  // A value of 10 with step 4 gives 13 / 4 * 4 = 12. A step of 0 or less returns the value
  // unchanged, which also avoids a division by zero.
  return *step > 0 ? (*value + *step - 1) / *step * *step : *value;
}

void conv_direct_f1sn_plan_blocks(const int32_t *Cout4, const int32_t *Cin_g, int64_t *ocb,
                                  int64_t *icb) {
  int64_t l2 = conv_direct_f1sn_l2_bytes();
  if (l2 < 64) l2 = 0x40000;
  // The product is taken in 64 bits, since two large channel counts can pass the 32-bit range.
  if (int64_t{*Cin_g} * *Cout4 > l2) {
    *icb = std::min<int64_t>(*Cin_g, 256);
    // With an L2 of 262144 bytes, 100 input and 2624 output channels make 262400 weights, so
    // blocking starts: icb is 100, fit is 262144 / 400 = 655 and ocb becomes 656. The multiple of
    // 4 matters because the body starts a quad at each output block, and the packer lays quads out
    // from channel 0.
    const int64_t fit = std::min<int64_t>(l2 / (4 * *icb), *Cout4);
    // An L2 below 4 icb bytes would give empty output blocks, and the block loop would stall.
    *ocb = std::max<int64_t>((fit + 3) / 4 * 4, 4);
  } else {
    *icb = *Cin_g;
    *ocb = *Cout4;
  }
}

namespace {

// The layout numbers shared by packer, sizes and bodies. They must all come from planFor with the
// same channel counts, or the bodies would read weights at other offsets than the packer wrote.
struct Plan {
  int64_t Cout4, icb, ocb, PG;  // PG: floats of one group's slab
};

Plan planFor(int32_t Cin_g, int32_t Cout_g) {
  Plan p{};
  // Empty channel counts give an all-zero plan. Its icb and ocb of 0 would divide by zero in the
  // packer and stall the block loops, so callers have to return before using them.
  if (Cin_g <= 0 || Cout_g <= 0) return p;
  p.Cout4 = (int64_t{Cout_g} + 3) / 4 * 4;
  const int32_t cout4 = static_cast<int32_t>(p.Cout4);
  conv_direct_f1sn_plan_blocks(&cout4, &Cin_g, &p.ocb, &p.icb);
  // The slab counts the last input block as full. With an L2 of 262144, Cin_g 600 and Cout_g 510
  // give Cout4 512 and icb 256, so PG is 512 * 768 = 393216 floats although only 600 input
  // channels hold weights.
  p.PG = p.Cout4 * ((Cin_g + p.icb - 1) / p.icb * p.icb);
  return p;
}

// Images per stride-2 batch: the most whose subsampled input stays within 256 MiB, at least 1.
int64_t batchImages(int64_t N, int64_t H2, int64_t W2, int64_t Cin_g, int64_t group) {
  int64_t per = 4;
  // A product past 64 bits means one image is already far above the limit, so the batch falls to a
  // single image.
  for (int64_t f : {H2, W2, Cin_g, group})
    if (__builtin_mul_overflow(per, f, &per)) return N > 1 ? 1 : N;
  // Empty channels or groups leave nothing to copy, so one batch takes all images. For a positive
  // N the result is at least 1, which execute needs for its loop to advance.
  if (per <= 0) return N;
  // For 112 x 112 subsampled planes, 64 channels and one group, an image takes 3211264 bytes, so
  // 83 images fit; N = 100 runs as 83 and then 17.
  return std::max<int64_t>(1, std::min<int64_t>(N, 0x10000000 / per));
}

}  // namespace

int64_t conv_direct_f1sn_packed_elements(const int32_t *group, const int32_t *Cin_g,
                                         const int32_t *Cout_g) {
  if (*group <= 0) return 0;
  return *group * planFor(*Cin_g, *Cout_g).PG;
}

int64_t conv_direct_f1sn_packed_filter_bytes(const int32_t *group, const int32_t *Cin_g,
                                             const int32_t *Cout_g) {
  return 4 * conv_direct_f1sn_packed_elements(group, Cin_g, Cout_g);
}

void conv_direct_f1sn_pack_filter(const float *source, const int32_t *group,
                                  const int32_t *Cout_g, const int32_t *Cin_g,
                                  float *destination) {
  const int64_t total = conv_direct_f1sn_packed_elements(group, Cin_g, Cout_g);
  if (total <= 0) return;
  const Plan p = planFor(*Cin_g, *Cout_g);
  // Clearing first gives zero weights to the rows that pad Cout_g up to a multiple of 4, and to
  // the unused end of a slab whose last input block is short.
  memset(destination, 0, static_cast<size_t>(total) * sizeof(float));
  const int64_t G = *group, O = *Cout_g, I = *Cin_g;
  for (int64_t g = 0; g < G; ++g)
    for (int64_t oc = 0; oc < O; ++oc)
      for (int64_t ic = 0; ic < I; ++ic) {
        // icn is the real channel count of this input block, and the quads inside it are spaced by
        // icn, not icb. The body steps its filter pointer the same way, as f + q * icn.
        const int64_t ic0 = ic / p.icb * p.icb, icn = std::min(p.icb, I - ic0);
        // With Cin_g 600, icb 256 and Cout4 512, weight oc 5, ic 520 of group 0 has ic0 512 and
        // icn 88. It lands at 512 * 512 + (1 * 88 + 8) * 4 + 1 = 262529. The source is read as
        // group, output channel, input channel.
        destination[g * p.PG + ic0 * p.Cout4 + ((oc / 4) * icn + (ic - ic0)) * 4 + oc % 4] =
            source[(g * O + oc) * I + ic];
      }
}

// This is where execute places the subsampled images, just behind the tile copy. The workspace
// size writes the same 32 x Cin_g out for itself, so the two must change together.
int64_t conv_direct_f1sn_tile_copy_elements(const int32_t *Cin_g) { return 32 * int64_t{*Cin_g}; }

int64_t conv_direct_f1sn_workspace_bytes(const int32_t *Cin_g, const int32_t *, const int32_t *N,
                                         const int32_t *group, const int32_t *H,
                                         const int32_t *W, const int32_t *stride_h,
                                         const int32_t *stride_w) {
  if (*Cin_g < 0) return 0;
  int64_t S = 0;
  if (*stride_h == 2 && *stride_w == 2 && *N > 0 && *group > 0 && *H > 0 && *W > 0) {
    const int64_t H2 = (int64_t{*H} + 1) / 2, W2 = (int64_t{*W} + 1) / 2;
    // execute asks batchImages the same question with the same sizes; a different answer there
    // would let the subsampled batch run past this space.
    const int64_t Nb = batchImages(*N, H2, W2, *Cin_g, *group);
    // Past INT64_MAX no workspace exists: 0, the answer for what cannot run.
    S = 1;
    for (int64_t f : {Nb, H2, W2, int64_t{*Cin_g}, int64_t{*group}})
      if (__builtin_mul_overflow(S, f, &S)) return 0;
  }
  int64_t bytes = 0;
  if (__builtin_add_overflow(32 * int64_t{*Cin_g}, S, &bytes) ||
      __builtin_mul_overflow(bytes, 4, &bytes))
    return 0;
  return bytes;
}

int32_t conv_direct_f1sn_supported(const int32_t *kernel_h, const int32_t *kernel_w,
                                   const int32_t *stride_h, const int32_t *stride_w) {
  return *kernel_h == 1 && *kernel_w == 1 && *stride_h == *stride_w &&
                 (*stride_h == 1 || *stride_h == 2)
             ? 1
             : 0;
}

void conv_direct_f1sn_tail_mask(int32_t *mask, int32_t r) {
  // For r = 3, lanes 5, 6 and 7 are set. The counted lanes sit at the top because the masked
  // window ends at the plane end, so its lower lanes lie before the remainder.
  for (int l = 0; l < 8; ++l) mask[l] = l >= 8 - r ? -1 : 0;
}

void conv_direct_f1sn_subsample_input(float *destination, const float *source,
                                      const int32_t *count, const int32_t *group,
                                      const int32_t *Cin_g, const int32_t *H, const int32_t *W) {
  if (*count <= 0 || *group <= 0 || *Cin_g <= 0 || *H <= 0 || *W <= 0) return;
  const int64_t H2 = (int64_t{*H} + 1) / 2, W2 = (int64_t{*W} + 1) / 2, Wi = *W;
  const int64_t planes = int64_t{*count} * *group * *Cin_g, plane = int64_t{*H} * Wi;
  for (int64_t c = 0; c < planes; ++c) {
    const float *s = source + c * plane;
    float *d = destination + c * H2 * W2;
    // Rounding up keeps the last even row and column: a 5 x 5 plane gives rows and columns 0, 2
    // and 4. The largest index, 2 * (H2 - 1), never exceeds H - 1, so odd and even sizes both stay
    // inside the source plane.
    for (int64_t r = 0; r < H2; ++r)
      for (int64_t j = 0; j < W2; ++j) d[r * W2 + j] = s[2 * r * Wi + 2 * j];
  }
}

namespace {

// The four selectors of one kind, by width.
struct Kind {
  // Indexed by F1snTile. The kF1snW8Mask slot stays null, because masked selectors take an extra
  // argument and so have a different type; they live in copy_mask and read_mask.
  F1snCopySelectFn copy[4];
  F1snCopyMaskSelectFn copy_mask;
  F1snReadSelectFn read[4];
  F1snReadMaskSelectFn read_mask;
};

// Scans the selector table by its flags, so the order of its rows does not matter. The body calls
// it once per input block, outside the pixel loops.
Kind kindOf(bool acc, bool relu) {
  Kind k{};
  for (int i = 0; i < kF1snSelectRowCount; ++i) {
    const F1snSelectRow &r = kF1snSelectRows[i];
    if (r.acc != acc || r.relu != relu) continue;
    if (r.copy) {
      k.copy[r.tile] = r.copy_fn;
      if (r.tile == kF1snW8Mask) k.copy_mask = r.copy_mask_fn;
    } else {
      k.read[r.tile] = r.read_fn;
      if (r.tile == kF1snW8Mask) k.read_mask = r.read_mask_fn;
    }
  }
  return k;
}

template <bool RELU>
void body(const float *input, int32_t N, int32_t group, int32_t H, int32_t W, int32_t Cin_g,
          const float *filter, const float *bias, int32_t Cout_g, float *workspace,
          float *output) {
  const int64_t plane = int64_t{H} * W;
  // The leaves take the plane size as a 32-bit stride.
  if (N <= 0 || group <= 0 || plane <= 0 || plane > INT32_MAX || Cin_g <= 0 || Cout_g <= 0)
    return;
  const int32_t HW = static_cast<int32_t>(plane);
  // The plan is rebuilt from the channel counts, so the filter must have been packed with the same
  // counts and the same L2 reading.
  const Plan p = planFor(Cin_g, Cout_g);
  int32_t mask[8];
  conv_direct_f1sn_tail_mask(mask, HW % 8);
  for (int64_t ic0 = 0; ic0 < Cin_g; ic0 += p.icb) {
    const int32_t icn = static_cast<int32_t>(std::min<int64_t>(p.icb, Cin_g - ic0));
    // The first input block uses the bias kind and later ones add to the stored output. relu waits
    // for the last block, since clamping a partial sum would change the result. For Cin_g 600 and
    // icb 256, the blocks at 0, 256 and 512 run as bias without relu, acc without relu, and acc
    // with relu.
    const Kind k = kindOf(ic0 > 0, RELU && ic0 + p.icb >= Cin_g);
    for (int64_t oc0 = 0; oc0 < Cout_g; oc0 += p.ocb) {
      const int64_t oc_end = std::min<int64_t>(oc0 + p.ocb, Cout_g);
      for (int64_t n = 0; n < N; ++n)
        for (int64_t g = 0; g < group; ++g) {
          const int64_t image = n * group + g;
          const float *in = input + (image * Cin_g + ic0) * HW;
          float *out = output + image * Cout_g * HW;
          // ic0 is a multiple of icb and every block before it is full, so ic0 * Cout4 is the
          // start of this block, as the packer has it.
          const float *f = filter + g * p.PG + ic0 * p.Cout4;
          // The bias holds Cout_g floats per group with no padding to 4, unlike the filter. A null
          // bias is passed on as null.
          const float *b = bias ? bias + g * Cout_g : nullptr;
          // Every quad of the output block over the tile at pixel t; the first stages it. The
          // reading quads share out the prefetch of the next tile's input rows (those from t + w
          // to the plane end, at most 24 pixels), which the copying kind would otherwise wait for
          // row by row: its own prefetch reaches one channel ahead only. Into L2 alone: 256
          // channels of rows would evict the tile copy from L1.
          auto tile = [&](F1snTile w, int64_t t) {
            const int64_t next = t + (w == kF1snW24 ? 24 : w == kF1snW16 ? 16 : 8);
            // The number of quads after the first. For 256 output and 256 input channels it is 63,
            // and share is 318 / 63 = 5 channels per quad, so the rows are done by the 52nd
            // reading quad. A single quad gives 0, which turns the prefetch off and avoids
            // dividing by zero.
            const int64_t reads = (oc_end - oc0 + 3) / 4 - 1;
            const int64_t share = reads > 0 && next < HW ? (icn + reads - 1) / reads : 0;
            // The offset from next to the last pixel to fetch, cut at the plane end so that the
            // prefetch stays in the same channel.
            const int64_t last = std::min<int64_t>(next + 23, HW - 1) - next;
            int64_t c = 0;
            for (int64_t q = oc0; q < oc_end; q += 4) {
              // Between 1 and 4, the range the selectors accept. With Cout_g 510 the last quad
              // starts at 508 and has 2 rows.
              const int32_t nq = static_cast<int32_t>(std::min<int64_t>(4, oc_end - q));
              float *o = out + q * HW + t;
              // Quad q / 4 starts after q / 4 records of icn * 4 floats, which is q * icn.
              const float *fq = f + q * icn, *bq = b ? b + q : nullptr;
              if (q > oc0)
                for (const int64_t stop = std::min<int64_t>(c + share, icn); c < stop; ++c) {
                  const float *row = in + c * HW + next;
                  _mm_prefetch(reinterpret_cast<const char *>(row), _MM_HINT_T1);
                  _mm_prefetch(reinterpret_cast<const char *>(row + last), _MM_HINT_T1);
                }
              // The first quad has to run before the others, since it writes the tile copy in
              // workspace that they read instead of the input. The next tile overwrites it, so one
              // workspace cannot serve two concurrent calls.
              if (q == oc0) {
                if (w == kF1snW8Mask)
                  k.copy_mask(o, in + t, fq, workspace, bq, &HW, &icn, mask, &nq);
                else
                  k.copy[w](o, in + t, fq, workspace, bq, &HW, &icn, &nq);
              } else if (w == kF1snW8Mask) {
                k.read_mask(o, fq, workspace, bq, &HW, &icn, mask, &nq);
              } else {
                k.read[w](o, fq, workspace, bq, &HW, &icn, &nq);
              }
            }
          };
          // The masked window ends at the plane end; only its last HW mod 8 lanes count.
          yew_x86::conv::k1x1Tiles(HW, [&](int width, int64_t t) {
            tile(width == 24 ? kF1snW24 : width == 16 ? kF1snW16 : width == 8 ? kF1snW8
                                                                           : kF1snW8Mask,
                 t);
          });
        }
    }
  }
}

template <bool RELU>
void execute(const float *input, const int32_t *N, const int32_t *group, const int32_t *H,
             const int32_t *W, const int32_t *stride_h, const int32_t *stride_w,
             const int32_t *Cin_g, const float *filter, const float *bias,
             const int32_t *Cout_g, float *workspace, float *output) {
  if (*stride_h == 1 && *stride_w == 1) {
    body<RELU>(input, *N, *group, *H, *W, *Cin_g, filter, bias, *Cout_g, workspace, output);
    return;
  }
  // group and channel counts are not tested here; when one is 0 or less, the subsampling and the
  // body return without writing.
  if (*stride_h != 2 || *stride_w != 2 || *N <= 0 || *H <= 0 || *W <= 0) return;
  const int32_t H2 = (*H - 1 + *stride_h) / *stride_h, W2 = (*W - 1 + *stride_w) / *stride_w;
  const int64_t Nb = batchImages(*N, H2, W2, *Cin_g, *group);
  // Kept clear of the first 32 x Cin_g floats, which the body overwrites with its tile copy while
  // it reads these images as input.
  float *copy = workspace + conv_direct_f1sn_tile_copy_elements(Cin_g);
  // Input steps use the full planes and output steps the subsampled ones, both for Nb images. The
  // last batch may be shorter, but no step is needed after it.
  const int64_t in_step = Nb * *group * *Cin_g * int64_t{*H} * *W;
  const int64_t out_step = Nb * *group * *Cout_g * int64_t{H2} * W2;
  for (int64_t done = 0; done < *N; done += Nb) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(Nb, *N - done));
    conv_direct_f1sn_subsample_input(copy, input, &count, group, Cin_g, H, W);
    // After subsampling, the work is an ordinary stride-1 convolution over H2 x W2 planes, so the
    // same body and packed filter serve both strides.
    body<RELU>(copy, count, *group, H2, W2, *Cin_g, filter, bias, *Cout_g, workspace, output);
    input += in_step;
    output += out_step;
  }
}

}  // namespace

YNCR_F1SN_STRIDE1(conv_direct_f1sn_f1x1s1) {
  body<false>(input, *N, *group, *H, *W, *Cin_g, filter, bias, *Cout_g, workspace, output);
}

YNCR_F1SN_STRIDE1(conv_direct_f1sn_relu_f1x1s1) {
  body<true>(input, *N, *group, *H, *W, *Cin_g, filter, bias, *Cout_g, workspace, output);
}

YNCR_F1SN_EXECUTE(conv_direct_f1sn_execute) {
  execute<false>(input, N, group, H, W, stride_h, stride_w, Cin_g, filter, bias, Cout_g,
                 workspace, output);
}

YNCR_F1SN_EXECUTE(conv_direct_f1sn_relu_execute) {
  execute<true>(input, N, group, H, W, stride_h, stride_w, Cin_g, filter, bias, Cout_g,
                workspace, output);
}

}  // namespace yew::generated
