// The plain parts of the fused n16chw Winograd convolutions: block rule, sizes, the filter
// transforms of both levels, the empty 0x1000-level execute and the small helpers, one set per
// row of fused_winograd_kernels.inc. Sizes past 64 bits answer 0.
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd.h"

#include <string.h>

#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_shape.h"

namespace yew::generated {
namespace {

// One variant's numbers: tile side m, positions P, arrangement, and the regions' fixed floats
// (the slack of its workspace formula).
struct Variant {
  int64_t m, P;
  bool distributed;
  // Bytes, not floats: both branches of workspaceBytes add it without multiplying by 4.
  int64_t base() const { return m == 2 ? 2240 : m == 4 ? 4800 : 8384; }
  uint64_t divisor() const { return static_cast<uint64_t>(8 * P); }
};

// A non-positive multiple yields 0 rather than dividing by zero; roundUp(20, 16) is 32.
int64_t roundUp(int64_t x, int64_t m) { return m > 0 ? (x + m - 1) / m * m : 0; }

// a x b x ... in 64 bits, -1 past them or for a negative factor.
int64_t product(std::initializer_list<int64_t> factors) {
  int64_t r = 1;
  // The builtin stores a wrapped value on overflow, so the loop must return at once instead of
  // carrying r on. A zero factor is valid and gives 0, which callers must keep apart from -1.
  for (int64_t f : factors)
    if (f < 0 || __builtin_mul_overflow(r, f, &r)) return -1;
  return r;
}

// Sizes, filter layout and the exported block functions all take icb from here. A different rule
// in one of them would break the agreement between the buffer size and the offsets written into
// it.
int32_t icBlock(const Variant &v, int64_t oc, int64_t ic) {
  return fusedWinogradIcBlock(oc, ic, v.divisor(), !v.distributed);
}

// lanes 16 (FMA level) or 32 (0x1000 level).
int64_t filterBytes(const Variant &v, int64_t group, int64_t ic, int64_t oc, int64_t lanes) {
  // An empty filter still reports 64 bytes, and transformFilter clears them, so the buffer must
  // exist even then.
  if (ic <= 0 || oc <= 0 || group <= 0) return 64;
  const int64_t icb = icBlock(v, oc, ic);
  // Channels are padded to whole blocks before multiplying. With icb 32, ic 40, oc 20, P 16, one
  // group and 16 lanes this is 64 * 32 * 1 * 16 * 4 = 131072 bytes, and 131136 with the tail.
  const int64_t body = product({roundUp(ic, icb), (oc + lanes - 1) / lanes * lanes, group, v.P, 4});
  return body < 0 || body > INT64_MAX - 64 ? 0 : body + 64;
}

int64_t workspaceBytes(const Variant &v, int64_t N, int64_t oc, int64_t ic, int64_t in_h,
                       int64_t in_w, int64_t pad_h, int64_t pad_w, int64_t lanes) {
  if (oc <= 0) return 0;
  const FusedWinogradShape s(v.m, N, in_h, in_w, pad_h, pad_w);
  const int64_t icb = ic > 0 ? icBlock(v, oc, ic) : 0;
  // With a single input-channel block the product area is sized for one tile block, otherwise for
  // all of them. A non-positive ic also counts as single, with icb 0.
  const bool single = icb >= ic;
  const int64_t ocl = (oc + lanes - 1) / lanes * lanes;
  if (v.distributed) {
    // 0x1000: tiles rounded to 12, 72 per block.
    const int64_t Tr = lanes == 16 ? s.T6 : 12 * ((s.T + 11) / 12);
    // At 32 lanes, T = 80 becomes Tr = 84, which needs two blocks of 72, so nacc is 144.
    const int64_t nacc = single ? 72 : 72 * ((Tr + 71) / 72);
    // These factors are already in bytes and do not depend on v.P, unlike the plain branch below.
    const int64_t a = product({10512, icb}), b = product({ocl, 144 * nacc + 4});
    return a < 0 || b < 0 ? 0 : v.base() + a + b;
  }
  // perIcb and perOc count floats. The 24 in perOc and in nblk is the same tile count and must
  // change together; the 32-lane case uses 36 in both places, matching its
  // tiles_per_block_isa4096.
  int64_t perIcb = v.P * 30, perOc = v.P * 24, nblk = single ? 1 : (s.T6 + 23) / 24;
  if (lanes == 32) {
    perIcb = v.P * 48;
    perOc = v.P * 36;
    const int64_t T12 = 12 * ((s.T + 11) / 12);
    nblk = single ? 1 : (T12 + 35) / 36;
  }
  const int64_t a = product({perIcb, icb}), b = product({perOc, ocl, nblk});
  // The cap at an eighth of the range keeps 4 * (a + b) within 64 bits.
  if (a < 0 || b < 0 || a > INT64_MAX / 8 || b > INT64_MAX / 8) return 0;
  // For m = 2, 16 lanes, icb 16, oc 20 and a single block: a = 7680, b = 12288, ocl = 32, giving
  // 2240 + 4 * 20000 = 82240 bytes.
  return v.base() + 4 * (a + b + ocl);
}

// U of every filter into its layout: [icb block][position][lane block][icb][lanes] (plain) or
// [icb block][lane block][position][icb][lanes] (distributed); padding entries zero.
void transformFilter(const Variant &v, const float *filter, int64_t group, int64_t oc,
                     int64_t ic, float *out, int64_t lanes) {
  // A size of 0 means overflow, and the output is then left untouched.
  const int64_t bytes = filterBytes(v, group, ic, oc, lanes);
  if (bytes <= 0) return;
  // The loops below visit real channels only, so this clearing is what makes the padding zero.
  memset(out, 0, static_cast<size_t>(bytes));
  if (ic <= 0 || oc <= 0 || group <= 0) return;
  const int64_t icb = icBlock(v, oc, ic), ocl = (oc + lanes - 1) / lanes * lanes, P = v.P;
  // Floats between groups. The 64-byte tail is divided in as well, adding 16 floats for one group
  // or 8 for two, so code locating group g must use the same division.
  const int64_t S = bytes / group / 4;
  // Sized for the largest tile, m = 6 with 8 x 8 positions.
  float u[64];
  for (int64_t g = 0; g < group; ++g)
    for (int64_t i = 0; i < ic; ++i)
      for (int64_t o = 0; o < oc; ++o) {
        const float *w = filter + ((g * oc + o) * ic + i) * 9;
        if (v.m == 2) fusedWinogradFilterTile<2>(w, u);
        else if (v.m == 4) fusedWinogradFilterTile<4>(w, u);
        else fusedWinogradFilterTile<6>(w, u);
        const int64_t ib = i / icb, ii = i % icb, ob = o / lanes, ol = o % lanes;
        for (int64_t p = 0; p < P; ++p) {
          // Take icb 32, ocl 32, 16 lanes, i = 33, o = 17, p = 2, so ib, ii, ob and ol are all 1.
          // Distributed with P = 36: ((3 * 36 + 2) * 32 + 1) * 16 + 1 = 56337. Plain with P = 16:
          // (18 * 32 + 16) * 32 + 16 + 1 = 18961.
          const int64_t at =
              v.distributed
                  ? (((ib * (ocl / lanes) + ob) * P + p) * icb + ii) * lanes + ol
                  : ((ib * P + p) * ocl + lanes * ob) * icb + lanes * ii + ol;
          out[g * S + at] = u[p];
        }
      }
}

}  // namespace

// The tiles argument is an expression pasted into a function body, so it can use that function's
// parameters. Channel order differs between entries: the filter sizes take ic before oc, the block
// functions oc before ic, and since both are const int32_t pointers a swap still compiles. The
// workspace size does not read group.
#define YNCR_FWINO_VARIANT(set, prefix, m, arrangement, tiles, prefetch, tail)                  \
  namespace {                                                                                   \
  constexpr Variant k_##prefix = {m, (m + 2) * (m + 2), YNCR_FWINO_DIST_##arrangement};         \
  }                                                                                             \
  int32_t prefix##_ic_block(const int32_t *oc, const int32_t *ic) {                             \
    return icBlock(k_##prefix, *oc, *ic);                                                       \
  }                                                                                             \
  int32_t prefix##_ic_block_isa4096(const int32_t *oc, const int32_t *ic) {                     \
    return icBlock(k_##prefix, *oc, *ic);                                                       \
  }                                                                                             \
  int32_t prefix##_tiles_per_block(YNCR_FWINO_TILES_ARGS) { return tiles; }                    \
  int32_t prefix##_tiles_per_block_isa4096(YNCR_FWINO_TILES_ARGS) {                             \
    return YNCR_FWINO_DIST_##arrangement ? 72 : 36;                                             \
  }                                                                                             \
  int64_t prefix##_transformed_filter_bytes(const int32_t *group, const int32_t *ic,            \
                                            const int32_t *oc) {                                \
    return filterBytes(k_##prefix, *group, *ic, *oc, 16);                                       \
  }                                                                                             \
  int64_t prefix##_transformed_filter_bytes_isa4096(const int32_t *group, const int32_t *ic,    \
                                                    const int32_t *oc) {                        \
    return filterBytes(k_##prefix, *group, *ic, *oc, 32);                                       \
  }                                                                                             \
  void prefix##_transform_filter(YNCR_FWINO_TRANSFORM_ARGS) {                                   \
    transformFilter(k_##prefix, filter, *group, *oc_per_group, *ic_per_group, transformed, 16); \
  }                                                                                             \
  void prefix##_transform_filter_isa4096(YNCR_FWINO_TRANSFORM_ARGS) {                           \
    transformFilter(k_##prefix, filter, *group, *oc_per_group, *ic_per_group, transformed, 32); \
  }                                                                                             \
  int64_t prefix##_workspace_bytes(YNCR_FWINO_WORKSPACE_ARGS) {                                 \
    return workspaceBytes(k_##prefix, *batch, *oc_per_group, *ic_per_group, *in_h, *in_w,       \
                          *pad_h, *pad_w, 16);                                                  \
  }                                                                                             \
  int64_t prefix##_workspace_bytes_isa4096(YNCR_FWINO_WORKSPACE_ARGS) {                         \
    return workspaceBytes(k_##prefix, *batch, *oc_per_group, *ic_per_group, *in_h, *in_w,       \
                          *pad_h, *pad_w, 32);                                                  \
  }                                                                                             \
  void prefix##_execute_isa4096(YNCR_FWINO_EXECUTE_ARGS) {}
#include "yew/neuron/runtime/x86/generated/conv/fused_winograd_kernels.inc"
#undef YNCR_FWINO_VARIANT

}  // namespace yew::generated
