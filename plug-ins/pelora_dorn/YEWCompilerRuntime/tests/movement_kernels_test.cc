// The data-movement and resampling entries against the plain references of reference/ (bit for
// bit, canaries before every output and a guard page after it), and against numpy and torch.
// Outputs start as a marker value, so lanes an entry must leave alone are checked too.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "python_reference.h"
#include "reference/movement_reference.h"
#include "yew/neuron/runtime/x86/generated/interp.h"
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"

namespace {

using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasFma;
using yew_gen_test::sameValue;
using yew_ref::Dims;
using Floats = std::vector<float>;

// Far below the ramps used as input, the lowest of which starts at -50, and exact in binary, so a
// marker left in an output cannot be mistaken for their data. It is also the old output value
// wherever beta is not 0.
constexpr float kMarker = -777.25f;

// A guarded output that starts as the marker.
struct Out {
  // Allocates at least one element because some rows have empty outputs, but size keeps the real
  // n, so for n = 0 only the canaries are checked.
  explicit Out(int64_t n) : g(static_cast<size_t>(std::max<int64_t>(n, 1))), size(n) {
    for (int64_t i = 0; i < n; ++i) g[i] = kMarker;
  }
  float *data() { return g.data(); }
  GuardedBuffer<float> g;
  int64_t size;
};

// Steps of 0.5 stay exact in float for the lengths used here and no value repeats, so a misplaced
// element is seen.
Floats ramp(int64_t n, float from = 1.0f) {
  Floats v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[i] = from + 0.5f * static_cast<float>(i);
  return v;
}

Floats marked(int64_t n) { return Floats(static_cast<size_t>(n), kMarker); }

void expectSame(Out &got, const Floats &want) {
  // A fatal check leaves this helper, not the test that called it. The size goes first because the
  // loop indexes want by got's size.
  ASSERT_EQ(static_cast<size_t>(got.size), want.size());
  EXPECT_TRUE(got.g.canariesIntact());
  for (int64_t i = 0; i < got.size; ++i)
    ASSERT_TRUE(sameValue(want[i], got.g[i])) << "element " << i << ": " << got.g[i]
                                              << ", want " << want[i];
}

// A guarded copy of an input, so reads past it fault.
struct In {
  // An input with a zero extent has no data to copy, yet the entry is still passed a pointer for
  // it, so one element is allocated.
  explicit In(const Floats &v) : g(std::max<size_t>(v.size(), 1)) {
    if (!v.empty()) memcpy(g.data(), v.data(), v.size() * sizeof(float));
  }
  const float *data() const { return g.data(); }
  GuardedBuffer<float> g;
};

// Also used to write the numpy script, where the text follows .reshape, so it must stay a valid
// Python tuple.
std::string name(const Dims &d) {
  std::ostringstream s;
  s << "(" << d.n << ", " << d.c << ", " << d.h << ", " << d.w << ")";
  return s.str();
}

// n16chw data of nchw values by the runtime's reorder (padding lanes 0.0), and back.
Floats blocked(const Floats &v, const Dims &d) {
  // The output size counts channels rounded up to 16. The reorder sees the plane as s = h * w
  // pixels in one run.
  Floats out(static_cast<size_t>(d.count(true)));
  const int32_t n = int32_t(d.n), one = 1, c = int32_t(d.c), s = int32_t(d.h * d.w);
  reorder_nchw_to_n16chw_fp32(v.data(), out.data(), &n, &one, &c, &s);
  return out;
}

// Padding lanes as their own values, so a copy that drops or moves them shows.
Floats blockedRamp(const Dims &d, float from) { return ramp(d.count(true), from); }

// ---------------------------------------------------------------------------------------------
// Concatenation

TEST(MovementEntries, ConcatNchwAlongEveryAxis) {
  struct Row {
    std::vector<Dims> in;
    int axis;
  };
  // The rows cover each of the four axes. The last has an input without channels, which still
  // takes a table slot and must add nothing.
  const Row rows[] = {
      {{{1, 3, 4, 4}, {1, 5, 4, 4}}, 1},
      {{{2, 3, 2, 2}, {2, 3, 2, 3}}, 3},
      {{{1, 2, 3, 4}, {2, 2, 3, 4}, {3, 2, 3, 4}}, 0},
      {{{2, 2, 1, 3}, {2, 2, 4, 3}}, 2},
      {{{2, 1, 3, 3}, {2, 0, 3, 3}, {2, 6, 3, 3}}, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("axis " + std::to_string(r.axis) + " from " + name(r.in[0]));
    const int32_t k = int32_t(r.in.size());
    std::vector<int32_t> table(size_t(concat_nchw_offset_table_size(&k)));
    std::vector<Floats> data;
    std::vector<std::unique_ptr<In>> guarded;
    std::vector<const float *> ptrs;
    int64_t total = 0;
    for (int32_t j = 0; j < k; ++j) {
      const int32_t e = int32_t(r.in[j][r.axis]);
      // Inputs are recorded from first to last, since the offset of input j is the sum of the
      // extents before it. Slot j holds the extent and slot k + j the offset.
      concat_nchw_record_input_extent(table.data(), &j, &k, &e);
      // Starting at 100, 200 and 300 keeps the inputs' ranges apart, as the longest input has 80
      // values and rises by less than 40.
      data.push_back(ramp(r.in[j].count(), 100.0f * float(j + 1)));
      guarded.push_back(std::make_unique<In>(data.back()));
      ptrs.push_back(guarded.back()->data());
      total += e;
    }
    const Dims o = r.in[0].with(r.axis, total);
    // outer counts the repeats before the axis and inner the floats behind it. Joining {2, 3, 2,
    // 2} and {2, 3, 2, 3} on axis 3 gives outer 2 * 3 * 2 = 12 and inner 1, so each repeat takes 2
    // and then 3 floats.
    int32_t outer = 1, inner = 1;
    for (int i = 0; i < r.axis; ++i) outer *= int32_t(o[i]);
    for (int i = r.axis + 1; i < 4; ++i) inner *= int32_t(o[i]);
    Out got(o.count());
    concat_fp32_nchw(ptrs.data(), got.data(), &k, &outer, &inner, table.data());
    Floats want = marked(o.count());
    yew_ref::concatNchw(data, r.in, r.axis, want);
    expectSame(got, want);
  }
  // The table of 3 + 5 channels: extents, then running offsets.
  const int32_t k = 2, e[2] = {3, 5};
  int32_t table[4];
  for (int32_t j = 0; j < 2; ++j) concat_nchw_record_input_extent(table, &j, &k, &e[j]);
  EXPECT_EQ(std::vector<int32_t>({3, 5, 0, 3}), std::vector<int32_t>(table, table + 4));
}

// Channel ranges inside blocks, on whole blocks and across them; each also against the nchw
// concatenation of the same values.
TEST(MovementEntries, ConcatN16chwMergesLanesAndMatchesItsNchwTwin) {
  struct Row {
    std::vector<int64_t> channels;
    int64_t n, h, w;
    // Bit j leaves out input j, though its channels keep their place in the output.
    uint32_t skip;
  };
  // With {20, 12} the second input starts at channel 20, lane 4 of the second block, and ends
  // exactly at a block border. With {1, 1, 1, 30} the last input starts at lane 3 and runs to
  // channel 32, so it is split across three output blocks.
  const Row rows[] = {
      {{3, 5}, 1, 2, 3, 0},      {{5, 5}, 2, 3, 1, 0},  {{20, 12}, 1, 2, 2, 0},
      {{16, 16}, 2, 1, 3, 0},    {{7, 9, 20}, 2, 2, 2, 0}, {{24, 5, 3}, 1, 3, 3, 0},
      {{5, 5}, 1, 2, 2, 1},      {{20, 12}, 2, 1, 2, 2},   {{1, 1, 1, 30}, 1, 1, 1, 0},
  };
  for (const Row &r : rows) {
    std::ostringstream what;
    for (int64_t c : r.channels) what << c << " ";
    SCOPED_TRACE("channels " + what.str() + "skip " + std::to_string(r.skip));
    const int32_t k = int32_t(r.channels.size());
    std::vector<int32_t> table(size_t(2 * k));
    std::vector<Dims> dims;
    std::vector<Floats> data, plain;
    std::vector<std::unique_ptr<In>> guarded;
    std::vector<const float *> ptrs;
    int64_t total = 0;
    for (int32_t j = 0; j < k; ++j) {
      const int32_t e = int32_t(r.channels[j]);
      concat_n16chw_record_input_extent(table.data(), &j, &k, &e);
      dims.push_back({r.n, e, r.h, r.w});
      plain.push_back(ramp(dims.back().count(), 1000.0f * float(j + 1)));
      // Odd inputs come through the reorder, with 0.0 in the padding lanes; even ones have ramp
      // values there. Padding that leaks into a neighbour's lanes is then visible in either case.
      data.push_back(j % 2 ? blocked(plain.back(), dims.back()) : blockedRamp(dims.back(), 1000.0f * float(j + 1)));
      guarded.push_back(std::make_unique<In>(data.back()));
      ptrs.push_back(guarded.back()->data());
      total += e;
    }
    const Dims o{r.n, total, r.h, r.w};
    Out got(o.count(true));
    const int32_t n = int32_t(r.n), s = int32_t(r.h * r.w);
    concat_fp32_n16chw(ptrs.data(), got.data(), &k, &n, &s, table.data(), int32_t(r.skip));
    Floats want = marked(o.count(true));
    yew_ref::concatN16chw(data, dims, r.skip, want);
    expectSame(got, want);
    // The nchw entry takes no skip mask, so rows that skip an input have nothing to be compared
    // with.
    if (r.skip != 0) continue;
    // The nchw twin: the real channels agree with concat_fp32_nchw of the plain values.
    std::vector<Floats> realPlain;
    for (int32_t j = 0; j < k; ++j) {
      // The plain values are read back out of data rather than taken from plain, because the even
      // inputs were ramps over the blocked layout and hold other values than plain.
      Floats p(size_t(dims[j].count()));
      yew_ref::forEach(dims[j], [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
        p[dims[j].at(b, ch, y, x)] = data[j][dims[j].at16(b, ch, y, x)];
      });
      realPlain.push_back(p);
    }
    Floats twin(size_t(o.count()));
    yew_ref::concatNchw(realPlain, dims, 1, twin);
    yew_ref::forEach(o, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
      ASSERT_TRUE(sameValue(twin[o.at(b, ch, y, x)], got.g[o.at16(b, ch, y, x)]));
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Slicing and crop

TEST(MovementEntries, SliceNchwAndN16chwAgainstTheReferences) {
  struct Row {
    Dims d;
    int axis;
    std::vector<int32_t> points;
  };
  // What varies most for n16chw is where a channel cut falls: {16, 32} cuts between blocks, {3}
  // inside one, and {5, 19} starts an output at lane 5 and takes it over a block border.
  const Row rows[] = {
      {{1, 6, 2, 2}, 1, {2, 5}},   {{3, 2, 2, 3}, 0, {1}},       {{2, 3, 5, 4}, 2, {1, 3}},
      {{2, 2, 3, 7}, 3, {2, 3, 6}}, {{1, 24, 2, 3}, 1, {5, 19}},  {{2, 40, 1, 2}, 1, {16, 32}},
      {{1, 8, 3, 1}, 1, {3}},      {{2, 10, 2, 2}, 1, {5}},      {{1, 32, 2, 2}, 1, {20}},
      {{2, 17, 2, 1}, 1, {1}},     {{1, 48, 1, 3}, 1, {4, 16, 30}}, {{1, 33, 2, 2}, 1, {16, 28}},
      {{2, 20, 3, 2}, 2, {2}},     {{1, 20, 2, 5}, 3, {1, 4}},   {{3, 20, 2, 2}, 0, {2}},
  };
  for (const Row &r : rows) {
    for (bool isBlocked : {false, true}) {
      SCOPED_TRACE(name(r.d) + " axis " + std::to_string(r.axis) +
                   (isBlocked ? " n16chw" : " nchw"));
      const Floats data = ramp(r.d.count(isBlocked));
      In in(data);
      std::vector<std::unique_ptr<Out>> outs;
      std::vector<float *> ptrs;
      std::vector<Floats> want;
      // k points make k + 1 outputs: the first starts at 0, the last ends at the extent. Points
      // {2, 5} of 6 channels give 0..1, 2..4 and 5, so 2, 3 and 1 channels.
      for (size_t i = 0; i <= r.points.size(); ++i) {
        const int64_t start = i == 0 ? 0 : r.points[i - 1];
        const int64_t end = i == r.points.size() ? r.d[r.axis] : r.points[i];
        // Each blocked output is rounded up to whole blocks by itself: 24 channels cut at 5 and 19
        // are 2 blocks going in but 5, 14 and 5 channels, or 3 blocks, coming out.
        const int64_t floats = r.d.with(r.axis, end - start).count(isBlocked);
        outs.push_back(std::make_unique<Out>(floats));
        ptrs.push_back(outs.back()->data());
        want.push_back(marked(floats));
      }
      const int32_t n = int32_t(r.d.n), c = int32_t(r.d.c), h = int32_t(r.d.h),
                    w = int32_t(r.d.w), axis = r.axis, k = int32_t(r.points.size());
      (isBlocked ? slice_fp32_nchw16 : slice_fp32_nchw)(in.data(), ptrs.data(), &n, &c, &h, &w,
                                                        &axis, r.points.data(), &k);
      (isBlocked ? yew_ref::sliceN16chw : yew_ref::sliceNchw)(data, r.d, r.axis, r.points, want);
      for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        expectSame(*outs[i], want[i]);
      }
      if (!isBlocked) continue;
      // The nchw twin: slice_fp32_nchw of the real channels gives the real lanes.
      Floats plain(size_t(r.d.count()));
      yew_ref::forEach(r.d, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
        plain[r.d.at(b, ch, y, x)] = data[r.d.at16(b, ch, y, x)];
      });
      std::vector<Floats> twins;
      std::vector<float *> twinPtrs;
      for (size_t i = 0; i <= r.points.size(); ++i) {
        twins.emplace_back(size_t(outs[i]->size));
        twinPtrs.push_back(twins.back().data());
      }
      slice_fp32_nchw(plain.data(), twinPtrs.data(), &n, &c, &h, &w, &axis, r.points.data(), &k);
      for (size_t i = 0; i <= r.points.size(); ++i) {
        const int64_t start = i == 0 ? 0 : r.points[i - 1];
        const int64_t end = i == r.points.size() ? r.d[r.axis] : r.points[i];
        const Dims od = r.d.with(r.axis, end - start);
        // Compares real channels only; at and at16 give the same element's place in the two
        // layouts.
        yew_ref::forEach(od, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
          ASSERT_TRUE(sameValue(twins[i][od.at(b, ch, y, x)], outs[i]->g[od.at16(b, ch, y, x)]))
              << "output " << i;
        });
      }
    }
  }
  // 24 channels at {5, 19}: output 1's lanes 0..13 are input channels 5..18.
  const Floats data = ramp(32, 0.0f);
  Out o0(16), o1(16), o2(16);
  float *ptrs[3] = {o0.data(), o1.data(), o2.data()};
  const int32_t one = 1, c = 24, axis = 1, k = 2, points[2] = {5, 19};
  slice_fp32_nchw16(data.data(), ptrs, &one, &c, &one, &one, &axis, points, &k);
  for (int l = 0; l < 14; ++l) EXPECT_EQ(data[5 + l], o1.g[l]) << l;
  // Output 2 has the 5 channels 19..23, but 13 lanes match: the copy goes on to the end of the
  // input's block, so the padding lanes 24..31 come along as lanes 5..12.
  for (int l = 0; l < 13; ++l) EXPECT_EQ(data[19 + l], o2.g[l]) << l;
  // An axis outside 0..3 writes nothing.
  const int32_t badAxis = 4;
  slice_fp32_nchw16(data.data(), ptrs, &one, &c, &one, &one, &badAxis, points, &k);
  slice_fp32_nchw(data.data(), ptrs, &one, &c, &one, &one, &badAxis, points, &k);
  // Lanes 14 and 15 lie past output 1's 14 channels, and neither the slice nor the two calls with
  // a bad axis may touch them.
  for (int l = 14; l < 16; ++l) EXPECT_EQ(kMarker, o1.g[l]);
}

TEST(MovementEntries, CropCentreCopiesOrBlendsTheWindow) {
  struct Row {
    Dims d;
    int32_t ch, cw;
    float alpha, beta;
  };
  // The rows include a window as large as the input, which is a plain copy, one of height 0, which
  // writes nothing, and one that blends.
  const Row rows[] = {{{1, 1, 5, 5}, 2, 2, 1.0f, 0.0f}, {{1, 1, 4, 4}, 4, 4, 1.0f, 0.0f},
                      {{2, 3, 7, 6}, 3, 5, 1.0f, 0.0f}, {{1, 2, 6, 9}, 1, 9, 1.0f, 0.0f},
                      {{1, 2, 5, 7}, 3, 3, 0.5f, 2.0f}, {{1, 1, 3, 3}, 0, 2, 1.0f, 0.0f}};
  for (const Row &r : rows) {
    SCOPED_TRACE(name(r.d) + " to " + std::to_string(r.ch) + "x" + std::to_string(r.cw));
    const Floats data = ramp(r.d.count());
    In in(data);
    const Dims o{r.d.n, r.d.c, r.ch, r.cw};
    Out got(o.count());
    Floats want = marked(o.count());
    if (r.beta == 0.0f) {
      yew_ref::crop(data, r.d, r.ch, r.cw, want);
    } else {
      // The blend is window * alpha + old output * beta. For 5 x 7 cropped to 3 x 3 the window
      // starts at row 1, column 2, element 9 with the value 5.5, so the first result is 5.5 * 0.5
      // - 777.25 * 2 = -1551.75.
      Floats window(want.size());
      yew_ref::crop(data, r.d, r.ch, r.cw, window);
      for (size_t i = 0; i < want.size(); ++i) {
        // volatile makes each product round to float before the sum, where the compiler could
        // otherwise fuse them into one FMA with different last bits.
        volatile float a = window[i] * r.alpha, b = want[i] * r.beta;
        want[i] = a + b;
      }
    }
    const int32_t n = int32_t(r.d.n), c = int32_t(r.d.c), h = int32_t(r.d.h), w = int32_t(r.d.w);
    crop_center_fp32(in.data(), got.data(), &n, &c, &h, &w, &r.ch, &r.cw, &r.ch, &r.cw, &r.alpha,
                     &r.beta);
    expectSame(got, want);
  }
}

// ---------------------------------------------------------------------------------------------
// Shuffles, transpose and exchange

TEST(MovementEntries, ChannelShufflesOnBothLayouts) {
  // The group count need not divide the channels: 5 by 2, 29 by 3 and 5 by 7 are all tried, as is
  // a single channel.
  for (int64_t c : {5, 6, 29, 32, 1})
    for (int64_t g : {2, 3, 1, 7}) {
      const Dims d{2, c, 2, 3};
      for (bool isBlocked : {false, true}) {
        SCOPED_TRACE("c " + std::to_string(c) + " g " + std::to_string(g) +
                     (isBlocked ? " n16chw" : " nchw"));
        const Floats data = ramp(d.count(isBlocked));
        In in(data);
        Out got(d.count(isBlocked));
        Floats want = marked(d.count(isBlocked));
        yew_ref::shuffle(data, d, g, isBlocked, want);
        const int32_t n = int32_t(d.n), cc = int32_t(c), h = int32_t(d.h), w = int32_t(d.w),
                      gg = int32_t(g);
        (isBlocked ? channel_shuffle_fp32_nchw16 : channel_shuffle_fp32_nchw)(&n, &cc, &h, &w, &gg,
                                                                              in.data(), got.data());
        expectSame(got, want);
      }
    }
  // The orders of the small cases, and a group of 0, which writes nothing.
  struct Order {
    int64_t c, g;
    std::vector<int64_t> sources;
  };
  // The orders follow source = j / g + (j % g) * (c / g) in whole numbers. For c = 6 and g = 2, j
  // = 3 gives 1 + 1 * 3 = 4. For c = 5 and g = 2, c / g is 2, so channel 2 is taken twice and
  // channel 4 not at all.
  for (const Order &o : {Order{6, 2, {0, 3, 1, 4, 2, 5}}, Order{6, 3, {0, 2, 4, 1, 3, 5}},
                         Order{5, 2, {0, 2, 1, 3, 2}}}) {
    std::vector<int64_t> got;
    for (int64_t j = 0; j < o.c; ++j) got.push_back(yew_ref::shuffledSource(j, o.c, o.g));
    EXPECT_EQ(o.sources, got);
    Floats data(size_t(o.c));
    // Each channel holds its own number, so the output spells out where it came from.
    std::iota(data.begin(), data.end(), 0.0f);
    Out out(o.c);
    const int32_t one = 1, c = int32_t(o.c), g = int32_t(o.g);
    channel_shuffle_fp32_nchw(&one, &c, &one, &one, &g, data.data(), out.data());
    for (int64_t j = 0; j < o.c; ++j) EXPECT_EQ(float(o.sources[j]), out.g[j]);
  }
  // Room for one block, which is what 6 channels take in n16chw; both calls must leave all 16
  // markers.
  const Floats data = ramp(16);
  Out out(16);
  const int32_t one = 1, c = 6, zero = 0;
  channel_shuffle_fp32_nchw(&one, &c, &one, &one, &zero, data.data(), out.data());
  channel_shuffle_fp32_nchw16(&one, &c, &one, &one, &zero, data.data(), out.data());
  expectSame(out, marked(16));
}

TEST(MovementEntries, EveryLaneGatherMovesItsLanesAlone) {
  using Gather = void (*)(const int64_t *, const float *const *, float *);
  // The include expands the macro once per lane count, so the table order is that of the .inc
  // file. The loop below relies on gathers[k - 1] being the one for k lanes.
  const Gather gathers[] = {
#define YNCR_SHUFFLE_GATHER(k) channel_shuffle_gather_##k,
#include "yew/neuron/runtime/x86/generated/shuffle_kernels.inc"
#undef YNCR_SHUFFLE_GATHER
  };
  ASSERT_EQ(16u, sizeof(gathers) / sizeof(gathers[0]));
  const int64_t pixels = 5;
  const Floats data = ramp(16 * 16 * pixels);
  for (int k = 1; k <= 16; ++k) {
    SCOPED_TRACE("lanes " + std::to_string(k));
    const float *sources[16];
    // Lane l reads from row 15 - l, so the lanes come from 16 different places in reverse order.
    // Lane 0 starts at 15 * 80 = 1200 and steps 16 floats a pixel.
    for (int l = 0; l < 16; ++l) sources[l] = data.data() + (15 - l) * 16 * pixels + l;
    Out got(16 * pixels);
    gathers[k - 1](&pixels, sources, got.data());
    Floats want = marked(16 * pixels);
    for (int64_t p = 0; p < pixels; ++p)
      for (int l = 0; l < k; ++l) want[16 * p + l] = sources[l][16 * p];
    expectSame(got, want);
  }
}

TEST(MovementEntries, TransposeByEveryPermutation) {
  const Dims d{2, 3, 4, 5};
  const Floats data = ramp(d.count());
  In in(data);
  // next_permutation returns false once it wraps round to sorted order, so the start must be
  // sorted for all 24 to be visited.
  int perm[4] = {0, 1, 2, 3};
  do {
    SCOPED_TRACE(std::to_string(perm[0]) + std::to_string(perm[1]) + std::to_string(perm[2]) +
                 std::to_string(perm[3]));
    Out got(d.count());
    Floats want = marked(d.count());
    yew_ref::transpose(data, d, perm, want);
    const int32_t n = 2, c = 3, h = 4, w = 5;
    transpose_fp32(in.data(), got.data(), &n, &c, &h, &w, &perm[0], &perm[1], &perm[2], &perm[3]);
    expectSame(got, want);
    // The identity must be a copy, which checks this case without the reference.
    if (perm[0] == 0 && perm[1] == 1 && perm[2] == 2 && perm[3] == 3) expectSame(got, data);
  } while (std::next_permutation(perm, perm + 4));
}

TEST(MovementEntries, ExchangeIsTheMatrixTransposeOverTilesAndEdges) {
  // Extents of 64 and 128, one past them at 65 and 129, and far below, so both full and cut-off
  // tiles occur.
  const Dims rows[] = {{1, 1, 3, 70}, {1, 1, 64, 64}, {1, 1, 65, 129}, {2, 3, 5, 7},
                       {1, 1, 128, 1}, {1, 2, 40, 64}};
  for (const Dims &d : rows) {
    SCOPED_TRACE(name(d));
    Floats data = ramp(d.count());
    // Minus zero and a NaN with a payload sit in the first and last places, which a transpose maps
    // to themselves.
    data[0] = -0.0f;
    uint32_t nanBits = 0x7fc01234u;
    memcpy(&data[data.size() - 1], &nanBits, 4);  // bit patterns move unchanged
    In in(data);
    Out got(d.count());
    // The first three axes fold into rows, so {2, 3, 5, 7} is a 30 x 7 matrix and becomes 7 x 30.
    const int64_t r = d.n * d.c * d.h, cols = d.w;
    Floats want(size_t(d.count()));
    for (int64_t i = 0; i < r; ++i)
      for (int64_t j = 0; j < cols; ++j) want[j * r + i] = data[i * cols + j];
    exchange_fp32(int32_t(cols), int32_t(r), in.data(), got.data());
    expectSame(got, want);
  }
}

// ---------------------------------------------------------------------------------------------
// Reflection padding, mirror and points

TEST(MovementEntries, ReflectionPaddingMirrorAndPoints) {
  {  // (1, 2, 3) padded by 2 columns, and a 3 x 3 plane by 1.
    const Floats row = {1, 2, 3};
    Out got(7);
    const int32_t one = 1, three = 3, zero = 0, two = 2, seven = 7;
    reflection_pad_fp32_nchw(row.data(), got.data(), &one, &one, &one, &three, &one, &seven, &zero,
                             &two);
    // The edge value is not repeated: left of 1 come 2 and then 3. That is why a pad must be
    // smaller than its extent.
    expectSame(got, {3, 2, 1, 2, 3, 2, 1});
    const Floats plane = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Out p(25);
    const int32_t five = 5;
    reflection_pad_fp32_nchw(plane.data(), p.data(), &one, &one, &three, &three, &five, &five,
                             &one, &one);
    // Row 0 of the output mirrors input row 1, which is 4 5 6, with the columns mirrored as well.
    // The inner parentheses keep the commas of the braces from splitting the macro's arguments.
    for (int x = 0; x < 5; ++x) EXPECT_EQ((Floats{5, 4, 5, 6, 5}[x]), p.g[x]);
  }
  struct Row {
    Dims d;
    int32_t ph, pw;
  };
  // Pads of 1 and 8 on a 2 x 9 plane, and of 5 and 1 on 6 x 2, are the largest that fit, one less
  // than each extent.
  for (const Row &r : {Row{{1, 3, 4, 4}, 2, 1}, Row{{2, 2, 3, 5}, 0, 0}, Row{{1, 1, 2, 9}, 1, 8},
                       Row{{1, 2, 6, 2}, 5, 1}}) {
    SCOPED_TRACE(name(r.d) + " pads " + std::to_string(r.ph) + ", " + std::to_string(r.pw));
    const Floats data = ramp(r.d.count());
    In in(data);
    const Dims o{r.d.n, r.d.c, r.d.h + 2 * r.ph, r.d.w + 2 * r.pw};
    Out got(o.count());
    Floats want = marked(o.count());
    yew_ref::reflectionPad(data, r.d, r.ph, r.pw, want);
    const int32_t n = int32_t(r.d.n), c = int32_t(r.d.c), h = int32_t(r.d.h), w = int32_t(r.d.w),
                  oh = int32_t(o.h), ow = int32_t(o.w);
    reflection_pad_fp32_nchw(in.data(), got.data(), &n, &c, &h, &w, &oh, &ow, &r.ph, &r.pw);
    expectSame(got, want);
    if (r.ph == 0 && r.pw == 0) expectSame(got, data);
  }
  {  // Mirror: rows reversed; one column copied.
    const Floats data = {1, 2, 3, 4, 5, 6, 7, 8};
    Out got(8), col(8);
    const int32_t two = 2, four = 4, eight = 8, one = 1;
    mirror_fp32_nchw(got.data(), data.data(), &two, &four);
    expectSame(got, {4, 3, 2, 1, 8, 7, 6, 5});
    mirror_fp32_nchw(col.data(), data.data(), &eight, &one);
    expectSame(col, data);
  }
  {  // Points relative to their box: nchw items of 5 values (the fifth unwritten), n16chw of 3.
    const Floats points = {15, 30, 10, 20, 99, 20, 40, 12.5f, 25, 98};
    const Floats boxes = {10, 20, 20, 40, 0, 0, 40, 80};
    Out got(10);
    // For the first point x is (15 - 10) / (20 - 10) * 7 = 3.5 and y is (30 - 20) / (40 - 20) * 14
    // = 7. Values are taken in pairs, so of 5 the last has no partner and is not written.
    maintransform_fp32_nchw(points.data(), boxes.data(), 2, 5, 14, 7, got.data());
    EXPECT_EQ(3.5f, got.g[0]);
    EXPECT_EQ(7.0f, got.g[1]);
    EXPECT_EQ(kMarker, got.g[4]);
    EXPECT_EQ(kMarker, got.g[9]);
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) {
        const float *p = points.data() + 5 * i, *b = boxes.data() + 4 * i;
        // The order of the operations matters: dividing first and then scaling gives the same last
        // bits as the entry.
        const float want = k % 2 == 0 ? ((p[k] - b[0]) / (b[2] - b[0])) * 7.0f
                                      : ((p[k] - b[1]) / (b[3] - b[1])) * 14.0f;
        EXPECT_TRUE(sameValue(want, got.g[5 * i + k])) << i << " " << k;
      }
    // In n16chw each item has a block of 16 lanes to itself, so item i starts at 16 * i. Unused
    // lanes are markers.
    Floats p16 = marked(32), b16 = marked(32);
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 3; ++k) p16[16 * i + k] = points[5 * i + k];
      for (int k = 0; k < 4; ++k) b16[16 * i + k] = boxes[4 * i + k];
    }
    Out g16(32);
    // With 3 values there is one full pair, so only lanes 0 and 1 of each item are written.
    maintransform_fp32_n16chw(p16.data(), b16.data(), 2, 3, 14, 7, g16.data());
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 2; ++k) EXPECT_TRUE(sameValue(got.g[5 * i + k], g16.g[16 * i + k]));
      for (int k = 2; k < 16; ++k) EXPECT_EQ(kMarker, g16.g[16 * i + k]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Nearest upsampling and subpixel

TEST(MovementEntries, NearestUpsamplingAndSubpixelMaps) {
  struct Up {
    Dims d;
    int32_t f;
    float alpha, beta;
  };
  for (const Up &u : {Up{{1, 2, 3, 4}, 1, 1.0f, 0.0f}, Up{{2, 3, 2, 2}, 2, 1.0f, 0.0f},
                      Up{{1, 1, 3, 5}, 3, 1.0f, 0.0f}, Up{{1, 2, 2, 3}, 2, 2.0f, 0.5f},
                      Up{{1, 1, 2, 2}, 1, 1.0f, 1.0f}}) {
    SCOPED_TRACE(name(u.d) + " by " + std::to_string(u.f));
    const Floats data = ramp(u.d.count());
    In in(data);
    const Dims o{u.d.n, u.d.c, u.d.h * u.f, u.d.w * u.f};
    Out got(o.count());
    // Both sides start from the same marker, so whatever a non-zero beta takes from the old output
    // is equal in both.
    Floats want = marked(o.count());
    yew_ref::nnupsample(data, u.d, u.f, u.alpha, u.beta, want);
    const int32_t n = int32_t(u.d.n), c = int32_t(u.d.c), h = int32_t(u.d.h), w = int32_t(u.d.w),
                  oh = int32_t(o.h), ow = int32_t(o.w);
    nnupsample_fp32_nchw(got.data(), in.data(), &n, &c, &h, &w, &oh, &ow, &u.f, &u.alpha, &u.beta);
    expectSame(got, want);
  }
  struct Sub {
    Dims out;  // the output's extents, which the entries take
    int32_t r;
    bool down;
  };
  for (const Sub &s : {Sub{{1, 12, 4, 4}, 2, true}, Sub{{2, 9, 2, 3}, 3, true},
                       Sub{{1, 3, 2, 2}, 1, true}, Sub{{1, 3, 8, 8}, 2, false},
                       Sub{{2, 2, 6, 3}, 3, false}, Sub{{1, 3, 2, 2}, 1, false}}) {
    SCOPED_TRACE(name(s.out) + (s.down ? " down " : " up ") + std::to_string(s.r));
    // The maps only reorder, so input and output have the same count: {1, 12, 4, 4} comes from {1,
    // 3, 8, 8}, both 192.
    const int64_t floats = s.out.count();
    const Floats data = ramp(floats);
    In in(data);
    Out got(floats);
    Floats want = marked(floats);
    (s.down ? yew_ref::subpixelDown : yew_ref::subpixelUp)(data, s.out, s.r, want);
    const int32_t n = int32_t(s.out.n), c = int32_t(s.out.c), h = int32_t(s.out.h),
                  w = int32_t(s.out.w);
    (s.down ? subpixeldown_fp32_nchw : subpixelup_fp32_nchw)(&n, &c, &h, &w, &s.r, in.data(),
                                                             got.data());
    expectSame(got, want);
    if (s.r == 1) expectSame(got, data);
  }
  {  // (1, 2, 2, 2) down by 2: top-left values to channels 0 and 1, top-right to 2 and 3.
    const Floats data = {1, 2, 3, 4, 5, 6, 7, 8};
    Out got(8);
    const int32_t n = 1, c = 8, one = 1, two = 2;
    subpixeldown_fp32_nchw(&n, &c, &one, &one, &two, data.data(), got.data());
    expectSame(got, {1, 5, 2, 6, 3, 7, 4, 8});
    // (1, 8, 1, 1) up by 2: output channel 0 is input channels 0..3 as a 2 x 2 block.
    Out up(8);
    // The extents passed are the output's, (1, 2, 2, 2), so output channel 1 is made of input
    // channels 4..7.
    subpixelup_fp32_nchw(&n, &two, &two, &two, &two, data.data(), up.data());
    expectSame(up, {1, 2, 3, 4, 5, 6, 7, 8});
  }
}

// ---------------------------------------------------------------------------------------------
// Bilinear interpolation

struct InterpRow {
  Dims d;
  // The pads are zero or negative here: they trim rows and columns off the input before it is
  // sampled.
  int32_t oh, ow, padBeg, padEnd;
};

// Pads -1, -1 cut 6 x 7 to 4 x 5 before it is scaled to 6 x 9, and 0, -2 cut 9 x 4 to 7 x 2. The
// 17 channels need a second block with one real lane.
const InterpRow kInterpRows[] = {
    {{1, 2, 4, 6}, 4, 6, 0, 0},    {{1, 3, 4, 5}, 8, 10, 0, 0},   {{2, 2, 5, 7}, 15, 21, 0, 0},
    {{1, 2, 8, 6}, 4, 3, 0, 0},    {{1, 1, 7, 9}, 5, 11, 0, 0},   {{1, 2, 6, 6}, 1, 1, 0, 0},
    {{1, 3, 6, 7}, 6, 9, -1, -1},  {{1, 2, 5, 5}, 7, 4, -1, 0},   {{1, 17, 3, 3}, 6, 6, 0, 0},
    {{1, 5, 9, 4}, 3, 8, 0, -2},
};

std::string name(const InterpRow &r) {
  return name(r.d) + " to " + std::to_string(r.oh) + "x" + std::to_string(r.ow) + " pads " +
         std::to_string(r.padBeg) + ", " + std::to_string(r.padEnd);
}

TEST(MovementEntries, BilinearBothLayoutsAndMappingsBitExact) {
  for (const InterpRow &r : kInterpRows)
    for (bool align : {false, true})
      for (bool isBlocked : {false, true}) {
        // The n16chw entry uses FMA instructions, which would stop the process on a CPU without
        // them.
        if (isBlocked && !hasFma()) continue;
        SCOPED_TRACE(name(r) + (align ? " align" : " half-pixel") +
                     (isBlocked ? " n16chw" : " nchw"));
        // Random values, unlike a ramp in steps of 0.5, make the weighted sums round, so a
        // different order of operations shows in the last bits. Padding lanes are filled too.
        Floats data = yew_gen_test::randomFloats(size_t(r.d.count(isBlocked)), 17, -4.0f, 4.0f);
        In in(data);
        const Dims o{r.d.n, r.d.c, r.oh, r.ow};
        Out got(o.count(isBlocked));
        Floats want = marked(o.count(isBlocked));
        yew_ref::interp(data, r.d, r.oh, r.ow, r.padBeg, r.padEnd, align, isBlocked, want);
        const int32_t n = int32_t(r.d.n), c = int32_t(r.d.c), h = int32_t(r.d.h),
                      w = int32_t(r.d.w);
        (isBlocked ? interp_fp32_n16chw_fma : interp_fp32_nchw)(in.data(), &n, &c, &h, &w, &r.oh,
                                                                &r.ow, &r.padBeg, &r.padEnd, align,
                                                                got.data());
        expectSame(got, want);
      }
  // Equal sizes with the half-pixel mapping copy; the align-corners corners are the input's.
  const Floats data = ramp(12);
  Out same(12), corners(30);
  const int32_t one = 1, three = 3, four = 4, five = 5, six = 6, zero = 0;
  // With equal sizes (i + 0.5) * 1 - 0.5 = i, so samples fall on input pixels. With aligned
  // corners, 3 x 4 to 5 x 6 maps the output's elements 0, 5, 24 and 29 to the input's 0, 3, 8 and
  // 11.
  interp_fp32_nchw(data.data(), &one, &one, &three, &four, &three, &four, &zero, &zero, false,
                   same.data());
  expectSame(same, data);
  interp_fp32_nchw(data.data(), &one, &one, &three, &four, &five, &six, &zero, &zero, true,
                   corners.data());
  EXPECT_EQ(data[0], corners.g[0]);
  EXPECT_EQ(data[3], corners.g[5]);
  EXPECT_EQ(data[8], corners.g[24]);
  EXPECT_EQ(data[11], corners.g[29]);
  // The fourth level's entry writes nothing; its workspace is (out_h + out_w) x 16 bytes.
  Out none(16);
  interp_fp32_n16chw_isa4096(data.data(), 1, 1, 3, 4, 4, 4, 0, 0, false, none.data(), nullptr);
  expectSame(none, marked(16));
  // Cast before adding, since INT32_MAX + 7 overflows int32. The result, 34359738464, also needs
  // more than 32 bits.
  EXPECT_EQ((int64_t(INT32_MAX) + 7) * 16,
            interp_fp32_workspace_bytes_isa4096(3, 4, INT32_MAX, 7, 0, 0, false));
}

// ---------------------------------------------------------------------------------------------
// numpy and torch

TEST(MovementEntries, AgreeWithNumpyAndTorch) {
  using yew_x86_test::Values;
  const Dims a{2, 5, 4, 6}, b{2, 7, 4, 6};
  const Floats x = ramp(a.count()), y = ramp(b.count(), -50.0f);
  // got and the script grow together: each push_back needs one outputs.append in the same place,
  // as results are paired by index.
  std::vector<Floats> got;
  std::ostringstream p;
  p << "import numpy as np\nimport torch\nimport torch.nn.functional as F\n"
    << "x = np.array(inputs[0], dtype=np.float32).reshape" << name(a) << "\n"
    << "y = np.array(inputs[1], dtype=np.float32).reshape" << name(b) << "\n"
    << "t = torch.from_numpy(x).double()\n";
  {  // concat along channels, then slice back at {5}
    const Dims o{2, 12, 4, 6};
    const int32_t k = 2, e[2] = {5, 7};
    int32_t table[4];
    for (int32_t j = 0; j < 2; ++j) concat_nchw_record_input_extent(table, &j, &k, &e[j]);
    const float *in[2] = {x.data(), y.data()};
    Floats out(size_t(o.count()));
    const int32_t outer = 2, inner = 24;
    concat_fp32_nchw(in, out.data(), &k, &outer, &inner, table);
    got.push_back(out);
    p << "outputs.append(np.concatenate([x, y], axis=1))\n";
    // The cut at 3 falls inside x, so the second part joins x's last 2 channels with all 7 of y.
    Floats s0(size_t(2 * 3 * 24)), s1(size_t(2 * 9 * 24));
    float *outs[2] = {s0.data(), s1.data()};
    const int32_t n = 2, c = 12, h = 4, w = 6, axis = 1, one = 1, pt[1] = {3};
    slice_fp32_nchw(out.data(), outs, &n, &c, &h, &w, &axis, pt, &one);
    got.push_back(s0);
    got.push_back(s1);
    p << "z = np.concatenate([x, y], axis=1)\nfor part in np.split(z, [3], axis=1): "
         "outputs.append(part)\n";
  }
  {  // transpose (0, 2, 3, 1)
    Floats out(size_t(a.count()));
    const int32_t n = 2, c = 5, h = 4, w = 6, d0 = 0, d1 = 2, d2 = 3, d3 = 1;
    transpose_fp32(x.data(), out.data(), &n, &c, &h, &w, &d0, &d1, &d2, &d3);
    got.push_back(out);
    p << "outputs.append(np.transpose(x, (0, 2, 3, 1)))\n";
  }
  {  // reflection padding 2, 3
    Floats out(size_t(2 * 5 * 8 * 12));
    const int32_t n = 2, c = 5, h = 4, w = 6, oh = 8, ow = 12, ph = 2, pw = 3;
    reflection_pad_fp32_nchw(x.data(), out.data(), &n, &c, &h, &w, &oh, &ow, &ph, &pw);
    got.push_back(out);
    p << "outputs.append(np.pad(x, ((0, 0), (0, 0), (2, 2), (3, 3)), mode='reflect'))\n";
  }
  {  // subpixel up by 2 of 8 channels: torch's pixel_shuffle
    // The script rebuilds v with arange as 0.5 * i + 1, the same values as ramp, so it is not
    // passed as an input.
    const Floats v = ramp(2 * 8 * 3 * 2);
    Floats out(v.size());
    const int32_t n = 2, c = 2, h = 6, w = 4, r = 2;
    subpixelup_fp32_nchw(&n, &c, &h, &w, &r, v.data(), out.data());
    got.push_back(out);
    p << "v = torch.arange(" << v.size() << ", dtype=torch.float64).mul(0.5).add(1).reshape(2, 8, 3, 2)\n"
      << "outputs.append(F.pixel_shuffle(v, 2))\n";
  }
  {  // subpixel down by 2: the block position is the major part of the channel, which is not
     // pixel_unshuffle's order (channel-major); numpy's reshape and transpose of it.
    Floats out(size_t(a.count()));
    // c, h and w are the output's: 5 * 2 * 2 = 20 channels of 4 / 2 by 6 / 2. The script splits
    // each plane axis into position and offset, then moves both offsets before the channels.
    const int32_t n = 2, c = 20, h = 2, w = 3, r = 2;
    subpixeldown_fp32_nchw(&n, &c, &h, &w, &r, x.data(), out.data());
    got.push_back(out);
    p << "outputs.append(x.reshape(2, 5, 2, 2, 3, 2).transpose(0, 3, 5, 1, 2, 4).reshape(2, 20, 2, 3))\n";
  }
  {  // nearest upsampling by 3
    Floats out(size_t(a.count() * 9));
    const int32_t n = 2, c = 5, h = 4, w = 6, oh = 12, ow = 18, f = 3;
    const float alpha = 1.0f, beta = 0.0f;
    nnupsample_fp32_nchw(out.data(), x.data(), &n, &c, &h, &w, &oh, &ow, &f, &alpha, &beta);
    got.push_back(out);
    p << "outputs.append(F.interpolate(t, scale_factor=3, mode='nearest'))\n";
  }
  // The 8 results so far only move values, so they are compared exactly; the 12 bilinear ones that
  // follow get a tolerance.
  const size_t exact = got.size();
  // Bilinear at scales 0.5, 1, 2, 3 and odd sizes, both mappings.
  const std::pair<int32_t, int32_t> sizes[] = {{2, 3}, {4, 6}, {8, 12}, {12, 18}, {7, 5}, {3, 11}};
  for (bool align : {false, true})
    for (const auto &s : sizes) {
      Floats out(size_t(2 * 5 * s.first * s.second));
      const int32_t n = 2, c = 5, h = 4, w = 6, zero = 0;
      interp_fp32_nchw(x.data(), &n, &c, &h, &w, &s.first, &s.second, &zero, &zero, align,
                       out.data());
      got.push_back(out);
      p << "outputs.append(F.interpolate(t, size=(" << s.first << ", " << s.second
        << "), mode='bilinear', align_corners=" << (align ? "True" : "False") << "))\n";
    }
  const std::vector<Values> want = yew_x86_test::pythonReference(
      p.str(), {Values(x.begin(), x.end()), Values(y.begin(), y.end())});
  ASSERT_EQ(got.size(), want.size());
  for (size_t o = 0; o < got.size(); ++o) {
    SCOPED_TRACE("output " + std::to_string(o));
    ASSERT_EQ(got[o].size(), want[o].size());
    for (size_t i = 0; i < got[o].size(); ++i) {
      // The tolerance is relative above 1: near the largest input, 120.5, floats are about 7.6e-6
      // apart, while torch works in double here.
      if (o < exact)
        ASSERT_EQ(want[o][i], double(got[o][i])) << i;
      else
        ASSERT_NEAR(want[o][i], double(got[o][i]), 1e-5 * std::max(1.0, std::fabs(want[o][i])))
            << i;
    }
  }
}

}  // namespace
