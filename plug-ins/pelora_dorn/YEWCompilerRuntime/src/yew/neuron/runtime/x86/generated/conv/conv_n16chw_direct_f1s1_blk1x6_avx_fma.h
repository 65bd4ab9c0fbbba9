// The 1x1 stride-1 n16chw convolution with 1x6 tiles at one set
// (conv_n16chw_direct_f1s1_blk1x6_kernels.inc names avx_fma only, so the entries, planner, packer
// and sizes below are compiled once, for AVX with FMA, with the micro-kernels): one micro-kernel
// template over (store kind, post-operation, channels, pixels, form), one driver template over
// (store kind, post-operation), and the named members, selectors and row records as instances.
// 256-bit AVX with FMA only (no AVX2 instruction); sums only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_table.h"

namespace yew::generated {
namespace {

// These macros turn the tokens of the kernel list into template arguments, so one token both
// builds a member's name and picks its instance.
#define YNCR_BLK1X6_NT_ntstore true
#define YNCR_BLK1X6_NT_store false
#define YNCR_BLK1X6_POST_none kBlk1x6None
#define YNCR_BLK1X6_POST_relu kBlk1x6Relu
#define YNCR_BLK1X6_POST_add kBlk1x6Add
#define YNCR_BLK1X6_POST_addrelu kBlk1x6AddRelu
#define YNCR_BLK1X6_IC16_any false
#define YNCR_BLK1X6_IC16_ic16 true

// One input channel: its R weights (one or two vectors) meet the broadcast value of each pixel.
template <int R, int WP>
__attribute__((always_inline)) inline void channel(__m256 (&acc)[6][2], const float *f,
                                                   const float *x) {
  const __m256 w0 = _mm256_loadu_ps(f);
  // With R = 8 the second vector is never used, so w1 just repeats w0 instead of loading more
  // weights.
  const __m256 w1 = R == 16 ? _mm256_loadu_ps(f + 8) : w0;
#pragma GCC unroll 6
  for (int p = 0; p < WP; ++p) {
    // Neighbouring pixels of one channel lie 16 floats apart in the n16chw layout.
    const __m256 v = _mm256_broadcast_ss(x + p * 16);
    acc[p][0] = _mm256_fmadd_ps(v, w0, acc[p][0]);
    if (R == 16) acc[p][1] = _mm256_fmadd_ps(v, w1, acc[p][1]);
  }
}

// Computes one tile of WP pixels by R output channels over *icl input channels. Bit 1 of mode
// marks the first input block, which starts from the bias; bit 2 marks the last, which applies the
// post-operation. Between blocks the partial sums live in out, so the blocks of a tile must run in
// order.
template <bool NT, ConvN16chwF1s1Post POST, int R, int WP, bool IC16>
void micro(YNCR_BLK1X6_MK_ARGS) {
  constexpr int V = R / 8;
  // At the full 6 by 2 tile the 12 sums, two weight vectors and one broadcast take 15 of the 16
  // ymm registers.
  __m256 acc[6][2];
  const int64_t m = *mode;
#pragma GCC unroll 6
  for (int p = 0; p < WP; ++p)
    for (int v = 0; v < V; ++v)
      acc[p][v] = _mm256_loadu_ps(m & 1 ? bias + 8 * v : out + p * 16 + 8 * v);
  // A first block stores the tile without reading it: ask for its lines now, so the stores
  // after the chain do not wait for them (streaming stores want no line in the cache).
  if (!NT && (m & 1))
    for (int p = 0; p < WP; ++p)
      _mm_prefetch(reinterpret_cast<const char *>(out + p * 16), _MM_HINT_T0);
  // The add operand is read only after the chain: ask for its lines now.
  if ((POST == kBlk1x6Add || POST == kBlk1x6AddRelu) && (m & 2))
    for (int p = 0; p < WP; ++p) _mm_prefetch(reinterpret_cast<const char *>(add + p * 16), _MM_HINT_T0);
  // Splits the input channels into full groups of 16 and a rest: n = 20 gives whole = 16 and 4
  // left over. The plane is the distance in floats from one 16-channel input block to the next.
  const int64_t n = *icl, whole = n / 16 * 16, pl = *plane;
  const float *f = filter, *g = in;
  for (int64_t c0 = 0; c0 < whole; c0 += 16, g += pl) {
    // Four channels per pass, not sixteen: fully unrolled, the compiler hoists sixteen prefetches
    // to the head of each group and shuffles and spills accumulators; the 512-channel filter
    // slices that stream from L2 then run about 12% slower.
#pragma GCC unroll 4
    for (int j = 0; j < 16; ++j, f += 16) {
      // 256 floats ahead is 16 rows of 16 weights, the same channel of the next filter block.
      _mm_prefetch(reinterpret_cast<const char *>(f + 256), _MM_HINT_T0);
      channel<R, WP>(acc, f, g + j);
    }
  }
  // The rest reads the first n - whole lanes of the following input block, to which g already
  // points. The IC16 form drops this loop, so it may run only when *icl is a multiple of 16.
  if (!IC16)
    for (int64_t j = 0; j < n - whole; ++j, f += 16) channel<R, WP>(acc, f, g + j);
  if (m & 2) {
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 6
    for (int p = 0; p < WP; ++p)
      for (int v = 0; v < V; ++v) {
        // The add operand is read only on the last block, so it must be a valid pointer there for
        // the two add variants. It is added before the ReLU.
        if (POST == kBlk1x6Add || POST == kBlk1x6AddRelu)
          acc[p][v] = _mm256_add_ps(acc[p][v], _mm256_loadu_ps(add + p * 16 + 8 * v));
        // (0 > v) ? 0 : v, so NaN and -0 pass.
        if (POST == kBlk1x6Relu || POST == kBlk1x6AddRelu) acc[p][v] = _mm256_max_ps(zero, acc[p][v]);
      }
  }
#pragma GCC unroll 6
  for (int p = 0; p < WP; ++p)
    for (int v = 0; v < V; ++v) {
      // _mm256_stream_ps needs a 32-byte aligned address. The offsets are multiples of 8 floats,
      // so an aligned out is enough for the whole tile; the plain store takes any address.
      if (NT)
        _mm256_stream_ps(out + p * 16 + 8 * v, acc[p][v]);
      else
        _mm256_storeu_ps(out + p * 16 + 8 * v, acc[p][v]);
    }
}

}  // namespace

// The kernel list is expanded twice, here into function definitions and below into table rows, so
// a member and its row come from the same entry.
#define YNCR_BLK1X6(set, stores, post, R, w, form)                                         \
  PELORA_AT_##set(void YNCR_BLK1X6_NAME(stores, post, R, w, form)(YNCR_BLK1X6_MK_ARGS) {   \
    micro<YNCR_BLK1X6_NT_##stores, YNCR_BLK1X6_POST_##post, R, w, YNCR_BLK1X6_IC16_##form>( \
        in, add, out, filter, bias, mode, icl, plane);                                     \
  })
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_kernels.inc"
#undef YNCR_BLK1X6

// Must stay constexpr, because memberOf searches these rows while compiling.
constexpr ConvN16chwF1s1Member kConvN16chwF1s1Members[] = {
#define YNCR_BLK1X6(set, stores, post, R, w, form)                                             \
  PELORA_AT_##set({YNCR_BLK1X6_STR(YNCR_BLK1X6_NAME(stores, post, R, w, form)),               \
                   YNCR_BLK1X6_NT_##stores, YNCR_BLK1X6_POST_##post, R, w,                     \
                   YNCR_BLK1X6_IC16_##form, YNCR_BLK1X6_NAME(stores, post, R, w, form)}, )
#include "yew/neuron/runtime/x86/generated/conv/conv_n16chw_direct_f1s1_blk1x6_kernels.inc"
#undef YNCR_BLK1X6
};
const int kConvN16chwF1s1MemberCount =
    static_cast<int>(sizeof(kConvN16chwF1s1Members) / sizeof(kConvN16chwF1s1Members[0]));
// 2 store kinds x 4 post-operations x 2 channel widths x 7 forms (1 to 6 pixels and the _ic16 one)
// make 112.
static_assert(kConvN16chwF1s1MemberCount == 112, "the tests expect 112 rows");

namespace {

// The member of a variant and shape among the rows: a row missing from the table fails the build.
constexpr ConvN16chwF1s1MicroFn memberOf(bool nt, ConvN16chwF1s1Post post, int R, int w,
                                         bool ic16) {
  for (const ConvN16chwF1s1Member &m : kConvN16chwF1s1Members)
    if (m.nt == nt && m.post == post && m.R == R && m.w == w && m.ic16 == ic16) return m.fn;
  // Reaching a throw is not allowed in a constant expression, which is what turns a missing row
  // into a build error.
  throw "a micro-kernel missing from conv_n16chw_direct_f1s1_blk1x6_kernels.inc";
}

// The fourteen members of a variant: [0] 8 channels, [1] 16; index w - 1, and 6 the _ic16 form.
template <bool NT, ConvN16chwF1s1Post POST>
struct Shapes {
  static constexpr ConvN16chwF1s1MicroFn at(int half, int i) {
    // Indexes 0 to 5 map to 1 to 6 pixels in the general form, and 6 maps to 6 pixels in the _ic16
    // form.
    return memberOf(NT, POST, half ? 16 : 8, i < 6 ? i + 1 : 6, i == 6);
  }
  // Filled at compile time, so picking a member at run time is one indexed load and no search.
  static constexpr ConvN16chwF1s1MicroFn fns[2][7] = {
      {at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(0, 4), at(0, 5), at(0, 6)},
      {at(1, 0), at(1, 1), at(1, 2), at(1, 3), at(1, 4), at(1, 5), at(1, 6)}};
};

// The _ic16 form only for 6 pixels and a multiple of 16 input channels; any other ocw or w
// does nothing.
template <bool NT, ConvN16chwF1s1Post POST>
void select(YNCR_BLK1X6_SELECT_ARGS) {
  if ((ocw != 8 && ocw != 16) || w < 1 || w > 6) return;
  const int half = ocw == 16 ? 1 : 0;
  // For 6 pixels, 32 input channels give index 6 and 20 give index 5; 4 pixels give index 3 for
  // either count.
  const int i = *icl % 16 == 0 && w == 6 ? 6 : static_cast<int>(w - 1);
  Shapes<NT, POST>::fns[half][i](in, add, out, filter, bias, mode, icl, plane);
}

int64_t round16(int64_t x) { return (x + 15) / 16 * 16; }

// Walks batch blocks, then input-channel blocks, images, output-channel blocks and pixel blocks,
// down to tiles. The plan must hold an ic_block and oc_block that are multiples of 16 and a
// pixel_block that is a multiple of 6: the offsets assume whole 16-channel blocks, and a tile
// crossing a pixel block's end would be summed twice.
template <bool NT, ConvN16chwF1s1Post POST>
void driver(YNCR_BLK1X6_DRIVER_ARGS) {
  const int64_t images = *N, IC = *ic_per_group, OC = *oc_per_group;
  const int64_t HW = int64_t{*H} * *W;
  const int64_t ic_block = plan[0], oc_block = plan[1], pixel_block = plan[2],
                batch_block = plan[3];
  // A block of 0 would never end its loop.
  if (images <= 0 || IC <= 0 || OC <= 0 || HW <= 0 || ic_block <= 0 || oc_block <= 0 ||
      pixel_block <= 0 || batch_block <= 0)
    return;
  // OC8 decides the width of the last output block. For OC = 20, OCr is 32 and OC8 is 24, so the
  // block at 16 runs 8 channels wide and the upper 8 lanes of its pixels are not written.
  const int64_t ICr = round16(IC), OCr = round16(OC), OC8 = (OC + 7) / 8 * 8;
  const int64_t S_in = ICr * HW, S_add = OCr * HW, plane = 16 * HW;
  // Flag 0x20 replaces only the distance between output images; the add operand keeps the dense
  // S_add.
  const int64_t S_out =
      (*flags & 0x20) && post_data ? post_data->output_image_stride : OCr * HW;
  const float *addend =
      (POST == kBlk1x6Add || POST == kBlk1x6AddRelu) && post_data ? post_data->add : nullptr;
  // The bias is copied and padded with zeros to OCr, since the micro-kernels load whole vectors of
  // 8 or 16 and would otherwise read past its OC values.
  memcpy(workspace, bias, static_cast<size_t>(OC) * sizeof(float));
  memset(workspace + OC, 0, static_cast<size_t>(OCr - OC) * sizeof(float));
  for (int64_t b = 0; b < images; b += batch_block) {
    const int64_t nb = std::min(batch_block, images - b);
    for (int64_t ic0 = 0; ic0 < IC; ic0 += ic_block) {
      const int64_t icl = std::min(ic_block, IC - ic0);
      // With IC = 600 and ic_block = 512 the two blocks get modes 1 and 2; when one block covers
      // all channels it gets 3, so bias and post-operation happen in the same call.
      const int64_t mode = (ic0 == 0 ? 1 : 0) + (ic_block >= IC - ic0 ? 2 : 0);
      for (int64_t n = b; n < b + nb; ++n)
        for (int64_t oc0 = 0; oc0 < OCr; oc0 += oc_block)
          for (int64_t p0 = 0; p0 < HW; p0 += pixel_block) {
            const int64_t p1 = p0 + std::min(pixel_block, HW - p0);
            const int64_t oc1 = oc0 + std::min(oc_block, OCr - oc0);
            for (int64_t oc = oc0; oc < oc1; oc += 16) {
              const int64_t ocw = std::min<int64_t>(16, OC8 - oc);
              // Each group of 16 output channels takes 16 * ICr floats, and each input channel in
              // it a row of 16. For ICr = 32, oc = 16 and ic0 = 16 this is 512 + 256 = 768, the
              // start of block 3 as the packer lays it out.
              const float *f = filter + oc * ICr + ic0 * 16;
              for (int64_t p = p0; p < p1; p += 6)
                select<NT, POST>(input + n * S_in + ic0 * HW + p * 16,
                                 addend ? addend + n * S_add + oc * HW + p * 16 : nullptr,
                                 output + n * S_out + oc * HW + p * 16, f, workspace + oc, ocw,
                                 std::min<int64_t>(6, HW - p), &mode, &icl, &plane);
            }
          }
    }
  }
}

}  // namespace

#define YNCR_BLK1X6_DEFINE(stores, post)                                                    \
  void YNCR_BLK1X6_VARIANT(stores, post)(YNCR_BLK1X6_DRIVER_ARGS) {                         \
    driver<YNCR_BLK1X6_NT_##stores, YNCR_BLK1X6_POST_##post>(                               \
        input, output, filter, bias, N, group, ic_per_group, H, W, oc_per_group, flags, plan, \
        workspace, post_data);                                                              \
  }                                                                                         \
  void YNCR_BLK1X6_SELECT_NAME(stores, post)(YNCR_BLK1X6_SELECT_ARGS) {                     \
    select<YNCR_BLK1X6_NT_##stores, YNCR_BLK1X6_POST_##post>(in, add, out, filter, bias, ocw, \
                                                             w, mode, icl, plane);          \
  }
// Expands to one driver and one selector per variant; the same list builds the rows below, so both
// stay in step.
YNCR_BLK1X6_VARIANTS(YNCR_BLK1X6_DEFINE)
#undef YNCR_BLK1X6_DEFINE

const ConvN16chwF1s1Driver kConvN16chwF1s1Drivers[] = {
#define YNCR_BLK1X6_ROW(stores, post)                                                       \
  {YNCR_BLK1X6_STR(YNCR_BLK1X6_VARIANT(stores, post)),                                      \
   YNCR_BLK1X6_STR(YNCR_BLK1X6_SELECT_NAME(stores, post)), YNCR_BLK1X6_NT_##stores,          \
   YNCR_BLK1X6_POST_##post, YNCR_BLK1X6_VARIANT(stores, post),                               \
   YNCR_BLK1X6_SELECT_NAME(stores, post)},
    YNCR_BLK1X6_VARIANTS(YNCR_BLK1X6_ROW)
#undef YNCR_BLK1X6_ROW
};
const int kConvN16chwF1s1DriverCount =
    static_cast<int>(sizeof(kConvN16chwF1s1Drivers) / sizeof(kConvN16chwF1s1Drivers[0]));
// Two store kinds times four post-operations.
static_assert(kConvN16chwF1s1DriverCount == 8, "the tests expect 8 rows");

/* Planner, packing and sizes */

namespace {

// Single precision throughout, each step rounded; trunc toward zero.
int64_t truncOf(float v) { return static_cast<int64_t>(v); }
int64_t clampOf(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
// Rounds up to whole 6-pixel tiles, so 223 becomes 228.
int64_t round6(int64_t x) { return (x + 5) / 6 * 6; }
int64_t ceil16(int64_t x) { return (x + 15) / 16; }

}  // namespace

// Sizes the blocks from the L2 cache. The larger channel side is blocked first, the other gets
// what is left, and the pixels come last. Every size is rounded up, clamped and then cut to the
// rounded tensor size, which keeps the multiples of 16 and 6 that the driver needs.
void conv_n16chw_direct_f1s1_blk1x6_plan_blocks(const int32_t *N, const int32_t *H,
                                                const int32_t *W, const int32_t *ic_per_group,
                                                const int32_t *oc_per_group, int32_t *plan) {
  int64_t l2 = yew::common::getCpuInfo()->l2CacheSize;
  // Falls back to 256 KiB when no L2 size is reported.
  if (l2 == 0) l2 = 0x40000;
  const int64_t IC = *ic_per_group, ICr = round16(IC), OCr = round16(*oc_per_group);
  const int64_t HW = int64_t{*H} * *W;
  // Half of the L2 counted in floats: 262144 bytes give 32768.
  const float h = static_cast<float>(l2) * 0.5f * 0.25f;
  int64_t ic_block, oc_block;
  if (IC >= OCr) {
    // With h = 32768 the formula gives 1489, rounded to 1504 and clamped to 512; a tensor of 64
    // input channels then cuts it to 64.
    ic_block = std::min(clampOf(round16(truncOf((h / 352.0f) * 16.0f)), 32, 512), ICr);
    const int64_t k = ceil16(ic_block);
    const float num = h - static_cast<float>(96 * k);
    const float den = (static_cast<float>(256 * k) + 96.0f) + 16.0f;
    oc_block = std::min(clampOf(round16(truncOf(num / den * 16.0f)), 16, 192), OCr);
  } else {
    oc_block = std::min(clampOf(round16(truncOf((h / 624.0f) * 16.0f)), 16, 192), OCr);
    const int64_t k = ceil16(oc_block);
    const float num = (h - static_cast<float>(96 * k)) - static_cast<float>(16 * k);
    ic_block = std::min(clampOf(round16(truncOf(num / 352.0f * 16.0f)), 32, 512), ICr);
  }
  const int64_t k0 = ceil16(ic_block), k1 = ceil16(oc_block);
  // 256 * k0 * k1 equals ic_block * oc_block, the weights of one block pair. For 64 by 64 channels
  // and h = 32768, num is 28608 and den 768, so the quotient times 6 truncates to 223 and rounds
  // to 228 pixels. When the weights use up h, num can go negative; the lower clamp then still
  // gives 6, so the driver's loop advances.
  const float num = (h - static_cast<float>(256 * k0 * k1)) - static_cast<float>(16 * k1);
  const float den = static_cast<float>(96 * (k0 + k1));
  const int64_t pixel_block =
      std::min(clampOf(round6(truncOf(num / den * 6.0f)), 6, 12288), round6(HW));
  plan[0] = static_cast<int32_t>(ic_block);
  plan[1] = static_cast<int32_t>(oc_block);
  plan[2] = static_cast<int32_t>(pixel_block);
  // All images form one batch block, so each input-channel block passes over the whole batch
  // before the next one starts.
  plan[3] = *N;
  // With 0 here the automatic choice never streams; only an explicit store_choice does.
  plan[4] = 0;
}

int32_t conv_n16chw_direct_f1s1_blk1x6_pixel_block_ceiling() { return 12288; }
float conv_n16chw_direct_f1s1_blk1x6_l2_share() { return 0.5f; }
int64_t conv_n16chw_direct_f1s1_blk1x6_l3_bytes() { return yew::common::getCpuInfo()->l3CacheSize; }

const ConvN16chwF1s1Driver *conv_n16chw_direct_f1s1_blk1x6_choose_driver(
    const float *output, const ConvN16chwF1s1PostOps *post, const int32_t *plan) {
  const int32_t flags = post ? post->flags : 0, choice = post ? post->store_choice : -1;
  // A store_choice of -1 leaves the decision to the output's 64-byte alignment and plan[4]; 0
  // forces plain stores and any other value streaming ones. No post record counts as -1.
  const bool nt = choice != -1 ? choice != 0
                               : reinterpret_cast<uintptr_t>(output) % 64 == 0 && plan[4] != 0;
  // Bit 1 asks for the ReLU and bit 2 for the add; other bits, such as 0x20, do not affect the
  // choice.
  const ConvN16chwF1s1Post op = (flags & 1) && (flags & 2) ? kBlk1x6AddRelu
                                : (flags & 1)              ? kBlk1x6Relu
                                : (flags & 2)              ? kBlk1x6Add
                                                           : kBlk1x6None;
  for (const ConvN16chwF1s1Driver &d : kConvN16chwF1s1Drivers)
    if (d.nt == nt && d.post == op) return &d;
  return nullptr;
}

// Plans anew on each call, picks the driver and runs it. The filter must come from the packer
// below, and the workspace must hold the bytes that workspace_bytes gives.
YNCR_BLK1X6_EXECUTE(conv_n16chw_direct_f1s1_blk1x6_execute) {
  int32_t plan[5];
  conv_n16chw_direct_f1s1_blk1x6_plan_blocks(N, H, W, ic_per_group, oc_per_group, plan);
  const int32_t flags = post ? post->flags : 0;
  const ConvN16chwF1s1Driver *d = conv_n16chw_direct_f1s1_blk1x6_choose_driver(output, post, plan);
  d->driver(input, output, filter, bias, N, group, ic_per_group, H, W, oc_per_group, &flags, plan,
            workspace, post ? &post->data : nullptr);
}

// Turns rows of IC weights per output channel into 16 x 16 blocks, input channels as rows and
// output channels as lanes. Lanes past OC are 0 because the kernels compute whole vectors; rows
// past IC are filled too, but the driver stops at IC and does not read them.
void conv_n16chw_direct_f1s1_blk1x6_pack_filter(const float *filter, const int32_t *oc_per_group,
                                                const int32_t *ic_per_group, float *packed) {
  const int64_t OC = *oc_per_group, IC = *ic_per_group;
  if (OC <= 0 || IC <= 0) return;
  const int64_t icb = ceil16(IC);
  for (int64_t oc0 = 0; oc0 < OC; oc0 += 16)
    for (int64_t ic0 = 0; ic0 < IC; ic0 += 16) {
      // The input blocks of one output block lie side by side: with IC = 32, oc0 = 16 and ic0 = 16
      // give block 1 * 2 + 1 = 3, at float 768.
      float *block = packed + ((oc0 / 16) * icb + ic0 / 16) * 256;
      for (int64_t i = 0; i < 16; ++i)
        for (int64_t o = 0; o < 16; ++o)
          block[i * 16 + o] =
              ic0 + i < IC && oc0 + o < OC ? filter[(oc0 + o) * IC + ic0 + i] : 0.0f;
    }
}

// Room for the padded bias copy: 20 output channels round to 32 floats, 128 bytes.
int64_t conv_n16chw_direct_f1s1_blk1x6_workspace_bytes(const int32_t *oc_per_group) {
  return int64_t{(*oc_per_group + 15) / 16 * 16} * 4;
}

int64_t conv_n16chw_direct_f1s1_blk1x6_packed_filter_bytes(const int32_t *oc_per_group,
                                                           const int32_t *ic_per_group) {
  // Both channel counts are padded to 16, so 20 by 20 takes 32 * 32 * 4 = 4096 bytes.
  return int64_t{(*oc_per_group + 15) / 16 * 16} * int64_t{(*ic_per_group + 15) / 16 * 16} * 4;
}

// Callers must ask this first: the execute entry does not check the group count and takes no
// kernel, stride or padding into account.
bool conv_n16chw_direct_f1s1_blk1x6_supported(const int32_t *group, const int32_t *kernel_h,
                                              const int32_t *kernel_w, const int32_t *stride_h,
                                              const int32_t *stride_w, const int32_t *pad_h,
                                              const int32_t *pad_w) {
  return *group == 1 && *kernel_h == 1 && *kernel_w == 1 && *stride_h == 1 && *stride_w == 1 &&
         *pad_h == 0 && *pad_w == 0;
}

}  // namespace yew::generated
