// The plain pooling entries (nchw max and means, the empty 0x1000-level entries), the tables of
// the per-level members and the blocked n16chw max's choice among them.
#include "yew/neuron/runtime/x86/generated/pooling.h"

#include "yew/neuron/runtime/x86/generated/pooling_window.h"

namespace yew::neuron::runtime::x86::pooling {
namespace {

// Scalar running maximum: a value is taken only when greater, so NaNs are skipped.
float planeMax(const float *src, const Geometry &g, const Window &w) {
  // Starting at -FLT_MAX means a window whose cells are all NaN or minus infinity returns
  // -FLT_MAX, since no cell compares greater. An empty window would return it too, so the caller
  // tests for that first.
  float m = kLowest;
  for (int64_t r = w.r0; r < w.r1; ++r) {
    const float *row = src + r * g.W;
    for (int64_t x = w.c0; x < w.c1; ++x)
      if (row[x] > m) m = row[x];
  }
  return m;
}

// One addition per element in row order, one division.
float planeMean(const float *src, const Geometry &g, const Window &w, int64_t divisor) {
  // Callers pass 0 when no cell counts; returning here avoids 0/0, which would give NaN.
  if (divisor <= 0) return 0.0f;
  float sum = 0.0f;
  for (int64_t r = w.r0; r < w.r1; ++r) {
    const float *row = src + r * g.W;
    for (int64_t x = w.c0; x < w.c1; ++x) sum += row[x];
  }
  // The divisor may exceed the number of cells summed. A 2x2 corner window with padding 1 reaches
  // one input cell: if that holds 8, exclude divides by 1 and gives 8, include divides by 4 and
  // gives 2.
  return sum / static_cast<float>(divisor);
}

// Calls value once per output with the start of its input plane, the output position and the
// clipped window. dst only steps forward, so the loops must stay in row-major order to match the
// output layout.
template <class Value>
void eachOutput(const float *input, float *output, const Geometry &g, Value value) {
  for (int64_t p = 0; p < g.planes(); ++p) {
    const float *src = input + p * g.H * g.W;
    float *dst = output + p * g.OH * g.OW;
    for (int64_t oh = 0; oh < g.OH; ++oh)
      for (int64_t ow = 0; ow < g.OW; ++ow) *dst++ = value(src, oh, ow, windowOf(g, oh, ow));
  }
}

}  // namespace

// The initializers follow the field order of NchwLevelRow. The list that fills this table is also
// the one that defines the entries in pooling_nchw_level.h, so a set added there gains both its
// functions and its row.
const NchwLevelRow kNchwLevelRows[] = {
#define POOLING_NCHW_LEVEL(set, lanes, flag) \
  {#set,                                     \
   lanes,                                    \
   flag,                                     \
   pooling_max_slide_window_fp32_##set,      \
   pooling_max_ds_fp32_##set,                \
   pooling_max_ds_fp32_workspace_bytes_##set},
#include "yew/neuron/runtime/x86/generated/pooling_nchw_kernels.inc"
#undef POOLING_NCHW_LEVEL
};
const int kNchwLevelRowCount = sizeof kNchwLevelRows / sizeof kNchwLevelRows[0];
static_assert(kNchwLevelRowCount == 2, "the tests expect 2 rows");

// k and stride are pasted into the function names and the name string, so they must be plain
// literals: 3 and 2 give pooling_n16chw_max_blk2x4_f3x3s2.
const Blk2x4Row kBlk2x4Rows[] = {
#define POOLING_BLK2X4(set, k, stride)                             \
  {k, stride, "pooling_n16chw_max_blk2x4_f" #k "x" #k "s" #stride, \
   pooling_n16chw_max_blk2x4_f##k##x##k##s##stride,                \
   pooling_n16chw_max_blk2x4_f##k##x##k##s##stride##_r2c4},
#include "yew/neuron/runtime/x86/generated/pooling_blk2x4_kernels.inc"
#undef POOLING_BLK2X4
};
const int kBlk2x4RowCount = sizeof kBlk2x4Rows / sizeof kBlk2x4Rows[0];
static_assert(kBlk2x4RowCount == 12, "the tests expect 12 rows");

const Blk2x4Row *findBlk2x4(int32_t kernel_h, int32_t kernel_w, int32_t stride_h,
                            int32_t stride_w) {
  if (kernel_h != kernel_w || stride_h != stride_w) return nullptr;
  for (int i = 0; i < kBlk2x4RowCount; ++i)
    if (kBlk2x4Rows[i].k == kernel_h && kBlk2x4Rows[i].s == stride_h) return &kBlk2x4Rows[i];
  return nullptr;
}

// Must agree with tileOf and dsDriver in pooling_nchw_level.h, which lay the packed input tile and
// then the output tile in this space. For 5x5 outputs at stride 2 with 8 lanes: oh2 = 6, ow4 = 8,
// th = 13, tw = 17, so (48 + 221) * 8 * 4 = 8608 bytes.
int64_t dsWorkspaceBytes(int64_t lanes, int64_t out_h, int64_t out_w, int32_t kernel_h,
                         int32_t kernel_w, int32_t stride_h, int32_t stride_w) {
  if (!dsComputes(kernel_h, kernel_w, stride_h, stride_w)) return 0;
  const int64_t oh2 = (out_h + 1) / 2 * 2, ow4 = (out_w + 3) / 4 * 4;
  // Rows spanned by oh2 windows of height 3: (oh2 - 1) * stride + 3, which is oh2 + 2 at stride 1
  // and 2 * oh2 + 1 at stride 2.
  const int64_t th = stride_h == 1 ? oh2 + 2 : 2 * oh2 + 1;
  const int64_t tw = stride_h == 1 ? ow4 + 2 : 2 * ow4 + 1;
  return (oh2 * ow4 + th * tw) * lanes * 4;
}

}  // namespace yew::neuron::runtime::x86::pooling

namespace p = yew::neuron::runtime::x86::pooling;

extern "C" {

void pooling_max_normal_fp32(YNCR_POOLING_ARGS) {
  const p::Geometry g =
      p::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w);
  p::eachOutput(input, output, g, [&](const float *src, int64_t, int64_t, const p::Window &w) {
    return w.empty() ? 0.0f : p::planeMax(src, g, w);
  });
}

void pooling_mean_exclude_normal_fp32(YNCR_POOLING_ARGS) {
  const p::Geometry g =
      p::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w);
  p::eachOutput(input, output, g, [&](const float *src, int64_t, int64_t, const p::Window &w) {
    return p::planeMean(src, g, w, w.empty() ? 0 : w.cells());
  });
}

void pooling_mean_include_normal_fp32(YNCR_POOLING_ARGS) {
  const p::Geometry g =
      p::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w);
  p::eachOutput(input, output, g,
                [&](const float *src, int64_t oh, int64_t ow, const p::Window &w) {
                  return p::planeMean(src, g, w, p::includedCells(g, oh, ow));
                });
}

void pooling_n16chw_max_blk2x4_fp32(YNCR_POOLING_ARGS) {
  // With no matching row the output is left untouched, so a caller can ask findBlk2x4 beforehand
  // whether this entry will compute.
  const p::Blk2x4Row *row = p::findBlk2x4(*kernel_h, *kernel_w, *stride_h, *stride_w);
  if (row) row->driver(input, output, n, c, H, W, out_h, out_w, pad_h, pad_w);
}

// The level above FMA computes nothing in this system.
void pooling_n16chw_max_normal_fp32_isa4096(YNCR_POOLING_ARGS) {}
void pooling_n16chw_mean_exclude_normal_fp32_isa4096(YNCR_POOLING_ARGS) {}
void pooling_n16chw_mean_include_normal_fp32_isa4096(YNCR_POOLING_ARGS) {}
void pooling_n16chw_max_blk3x4_fp32_isa4096(YNCR_POOLING_ARGS) {}

}  // extern "C"
