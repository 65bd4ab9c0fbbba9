// The generated pooling entries: every row of the pooling tables and every plain entry against
// the ordered references of reference/pooling_reference.h over a table of shapes (extents 1 to
// 33, windows 1 to 11, strides 1 to 3, pads 0 to 3, floor and ceil, plane counts with a
// remainder of every group width), bit for bit, on buffers that fault past their end and carry
// canaries before it; the edge cases with their constants; torch's max and average pooling.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "pool/pooled_extent.h"
#include "python_reference.h"
#include "reference/pooling_reference.h"
#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace {

namespace pl = yew::neuron::runtime::x86::pooling;
using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::sameValue;
using yew_ref::Pool;

// Inputs drawn here lie in [-1, 1) apart from NaNs and infinities, so 7.25 cannot come out of a
// maximum or a mean of finite cells. An output that still holds it was not written, which is how
// the cases that must write nothing are told from computed ones.
constexpr float kPrior = 7.25f;  // what an output holds before the call
const int kExtents[] = {1, 2, 3, 4, 5, 6, 7, 8, 13, 17, 33};
const int kPlanes[] = {1, 3, 7, 8, 9, 17};
// These sit around the block of 16 lanes: 15 leaves one padding lane, 16 fills a block exactly,
// and 17 opens a second block with a single channel in it.
const int kBlockedChannels[] = {1, 15, 16, 17, 33};

// The output extents of the shape rule; false when the window does not fit.
bool poolOf(int64_t n, int64_t c, int64_t H, int64_t W, int64_t kh, int64_t kw, int64_t sh,
            int64_t sw, int64_t ph, int64_t pw, bool ceil, Pool *p) {
  // The flag covers both axes: with ph 0 and pw 1 the height is also computed with anyPad true.
  const bool anyPad = ph || pw;
  const int64_t oh = yew_x86::pool::pooledExtent(H, kh, ph, sh, ceil, anyPad);
  const int64_t ow = yew_x86::pool::pooledExtent(W, kw, pw, sw, ceil, anyPad);
  // *p is written on success alone, so a caller must not read it after false. The sweep skips such
  // shapes, while the fixed tables assert that theirs fit.
  if (oh < 1 || ow < 1) return false;
  *p = {n, c, H, W, oh, ow, kh, kw, sh, sw, ph, pw};
  return true;
}

std::string describe(const Pool &p) {
  std::ostringstream s;
  s << "n " << p.n << " c " << p.c << " in " << p.H << "x" << p.W << " out " << p.OH << "x" << p.OW
    << " window " << p.kh << "x" << p.kw << " stride " << p.sh << "x" << p.sw << " pad " << p.ph
    << "x" << p.pw;
  return s.str();
}

// Inputs in [-1, 1); with specials, some NaNs and infinities among them.
std::vector<float> inputOf(size_t count, unsigned seed, bool nans, bool infinities) {
  std::vector<float> v = yew_gen_test::randomFloats(count, seed);
  for (size_t i = 0; i < v.size(); ++i) {
    // The hash depends on the index and the seed alone, so a case gets the same special cells on
    // each run. With seed 3, index 0 hashes to 3 and becomes NaN; with seed 5 it hashes to 5 and
    // becomes -infinity. When several tests match one cell, the last assignment wins.
    const unsigned h = (static_cast<unsigned>(i) * 2654435761u) ^ seed;
    if (nans && h % 29 == 3) v[i] = NAN;
    if (infinities && h % 31 == 5) v[i] = -INFINITY;
    if (infinities && h % 37 == 7) v[i] = INFINITY;
  }
  return v;
}

// In n16chw, 16 channels lie side by side at each position and form one plane. Planes x H x W x
// lanes is therefore the float count of a tensor in either layout, and the buffers are sized by
// that product.
int64_t lanesOf(bool blocked) { return blocked ? 16 : 1; }
int64_t planesOf(const Pool &p, bool blocked) { return blocked ? yew_ref::blocksOf(p) : p.n * p.c; }

using Entry = std::function<void(const float *, float *, void *, const int32_t *)>;
using Reference = std::function<std::vector<float>(const std::vector<float> &, const Pool &,
                                                   const std::vector<float> &)>;

// One call on guarded buffers (input and output end at a page that faults, canaries before
// them), against the reference; `workspace` bytes of guarded scratch.
void checkCall(const std::string &name, const Pool &p, bool blocked, const std::vector<float> &in,
               int64_t workspace, const Entry &entry, const Reference &reference) {
  const int64_t lanes = lanesOf(blocked), planes = planesOf(p, blocked);
  // The output has exactly the floats that the shape calls for. A row of vector stores that runs
  // over the end reaches the guard page instead of spare room.
  GuardedBuffer<float> src(in.size()), dst(static_cast<size_t>(planes * p.OH * p.OW * lanes));
  // An entry without scratch still gets a one-byte buffer, so ws.data() and the canary check work
  // the same way for both kinds of entry.
  GuardedBuffer<uint8_t> ws(static_cast<size_t>(workspace > 0 ? workspace : 1));
  std::copy(in.begin(), in.end(), src.data());
  // The same prior goes into the output and to the reference. A reference that writes nothing can
  // hand it back, and the comparison then demands that the entry left each cell alone.
  std::vector<float> prior(dst.size(), kPrior);
  std::copy(prior.begin(), prior.end(), dst.data());
  // The order is that of the fields of Pool, and plain and withWorkspace index into it: a[4] and
  // a[5] are the output extents, a[10] and a[11] the pads. A change of order here has to be made
  // in both adapters and in the direct driver call too.
  const int32_t a[12] = {int32_t(p.n),  int32_t(p.c),  int32_t(p.H),  int32_t(p.W),
                         int32_t(p.OH), int32_t(p.OW), int32_t(p.kh), int32_t(p.kw),
                         int32_t(p.sh), int32_t(p.sw), int32_t(p.ph), int32_t(p.pw)};
  entry(src.data(), dst.data(), ws.data(), a);
  // The reference reads the caller's vector and not the guarded copy, so an entry that wrote into
  // its input could not shift the expected values along with its own.
  const std::vector<float> want = reference(in, p, prior);
  // An ASSERT leaves this helper only. Callers that go on to further calls test HasFatalFailure,
  // otherwise they would run on after a broken case.
  ASSERT_TRUE(src.canariesIntact() && dst.canariesIntact() && ws.canariesIntact())
      << name << " " << describe(p);
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(sameValue(want[i], dst[i]))
        << name << " " << describe(p) << " at " << i << ": " << dst[i] << ", want " << want[i];
}

// The generated entries take each size by address, so the adapter passes pointers into the array,
// which must outlive the call. The workspace argument is dropped, hence callers may give nullptr
// for it.
Entry plain(pl::PoolingFn fn) {
  return [fn](const float *in, float *out, void *, const int32_t *a) {
    fn(in, out, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10],
       &a[11]);
  };
}

Entry withWorkspace(pl::PoolingDsFn fn) {
  return [fn](const float *in, float *out, void *ws, const int32_t *a) {
    fn(in, out, ws, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10],
       &a[11]);
  };
}

// The sweep of shapes: every pair of extents; per pair the windows 1 to 11 (or what `shape`
// makes of them), strides 1 to 3 and pads 0 to 3 in turn, floor and ceil alternating, plane
// counts (nchw) or channels (n16chw) in turn. shape(i, &kh, &kw, &sh, &sw) may narrow them.
using Shape = std::function<void(int i, int64_t *kh, int64_t *kw, int64_t *sh, int64_t *sw)>;

// The index i alone decides the whole shape. It advances for skipped cases too, so thinning or a
// window that does not fit leaves the shapes of the other cases unchanged. It is also handed to
// the body as the seed of the inputs.
void sweep(bool blocked, const Shape &shape,
           const std::function<void(const Pool &, unsigned)> &body, unsigned every = 1) {
  unsigned i = 0;
  for (int H : kExtents)
    for (int W : kExtents)
      for (int k = 1; k <= 11; ++k, ++i) {
        // For i = 5 (H and W 1, k 6) this gives kh 6, kw 1 + 21 % 11 = 11, sh 3 and sw 2. The
        // lines below add pads 1 and 1, floor mode, and 17 planes in nchw or 1 channel in n16chw.
        int64_t kh = k, kw = 1 + (k + 3 * i) % 11, sh = 1 + i % 3, sw = 1 + (i / 3) % 3;
        // The narrowing must come before poolOf, because the output extents are derived from the
        // window and strides that it leaves behind.
        shape(static_cast<int>(i), &kh, &kw, &sh, &sw);
        const int64_t c = blocked ? kBlockedChannels[i % 5] : kPlanes[i % 6];
        const int64_t n = i % 7 == 0 ? 2 : 1;
        // A plain i % every would tie the choice to the other cycles: with every = 3 just the
        // cases with i % 3 == 0 would stay, whose default sh is 1. The multiplied and shifted
        // index breaks that link. With every = 1 nothing is dropped.
        if ((i * 2654435761u >> 9) % every != 0) continue;  // thinned, pads and strides still mixed
        Pool p;
        if (!poolOf(n, c, H, W, kh, kw, sh, sw, i % 4, (i / 4) % 4, (i / 2) % 2 == 1, &p)) continue;
        body(p, i);
        // A fatal failure inside the body returns from the body alone, so the sweep has to stop by
        // itself; otherwise one defect would be reported for hundreds of shapes.
        if (::testing::Test::HasFatalFailure()) return;
      }
}

const Shape kAnyWindow = [](int, int64_t *, int64_t *, int64_t *, int64_t *) {};

size_t inputCount(const Pool &p, bool blocked) {
  return static_cast<size_t>(planesOf(p, blocked) * p.H * p.W * lanesOf(blocked));
}

// The entries for any window, nchw and n16chw; the maxima see NaNs and infinities.
TEST(GeneratedPooling, GeneralEntriesEqualTheirReferences) {
  struct Row {
    const char *name;
    pl::PoolingFn fn;
    bool blocked, max;
    Reference reference;
  };
  // The lambdas bring references without a prior to the common signature. These entries are
  // expected to write all their outputs, so a cell left at kPrior shows up as a difference.
  const Row rows[] = {
      {"pooling_max_normal_fp32", pooling_max_normal_fp32, false, true,
       [](auto &x, auto &q, auto &) { return yew_ref::maxNormal(x, q); }},
      {"pooling_mean_exclude_normal_fp32", pooling_mean_exclude_normal_fp32, false, false,
       [](auto &x, auto &q, auto &) { return yew_ref::meanNchw(x, q, false); }},
      {"pooling_mean_include_normal_fp32", pooling_mean_include_normal_fp32, false, false,
       [](auto &x, auto &q, auto &) { return yew_ref::meanNchw(x, q, true); }},
      {"pooling_n16chw_max_normal_fp32_avx", pooling_n16chw_max_normal_fp32_avx, true, true,
       [](auto &x, auto &q, auto &) { return yew_ref::maxN16chw(x, q); }},
      {"pooling_n16chw_mean_exclude_normal_fp32_avx", pooling_n16chw_mean_exclude_normal_fp32_avx,
       true, false, [](auto &x, auto &q, auto &) { return yew_ref::meanN16chw(x, q, false); }},
      {"pooling_n16chw_mean_include_normal_fp32_avx", pooling_n16chw_mean_include_normal_fp32_avx,
       true, false, [](auto &x, auto &q, auto &) { return yew_ref::meanN16chw(x, q, true); }},
  };
  for (bool blocked : {false, true}) {
    if (blocked && !hasAvx()) continue;  // the n16chw entries need AVX
    sweep(blocked, kAnyWindow, [&](const Pool &p, unsigned seed) {
      for (const Row &row : rows) {
        if (row.blocked != blocked) continue;
        // row.max switches on both kinds of special value, so the mean rows see finite inputs. The
        // seed is the sweep index, which makes a failing shape repeatable.
        const std::vector<float> in = inputOf(inputCount(p, blocked), seed, row.max, row.max);
        checkCall(row.name, p, blocked, in, 0, plain(row.fn), row.reference);
        // This leaves the lambda before the next row runs; sweep then sees the same failure and
        // ends.
        if (HasFatalFailure()) return;
      }
    });
  }
}

TEST(GeneratedPooling, EveryNchwLevelRowEqualsItsReferences) {
  for (int r = 0; r < pl::kNchwLevelRowCount; ++r) {
    const pl::NchwLevelRow &row = pl::kNchwLevelRows[r];
    // Rows of 8 lanes need AVX and are passed over on a CPU without it; the other rows still run
    // there.
    if (row.lanes == 8 && !hasAvx()) continue;
    SCOPED_TRACE(row.set);
    // Sliding window: stride 1 (every third case stride 2 or (1, 2), which writes nothing).
    sweep(
        false,
        [](int i, int64_t *, int64_t *, int64_t *sh, int64_t *sw) {
          *sh = i % 3 == 2 ? 1 + i % 2 : 1;
          *sw = i % 3 == 2 ? 2 : 1;
        },
        [&](const Pool &p, unsigned seed) {
          // Of the shapes chosen above, i = 2 has strides (1, 2) and i = 5 has (2, 2), while i =
          // 0, 1, 3 and 4 have (1, 1). maxSlide receives the prior, so the stride 2 cases pass
          // when the output is untouched.
          const std::vector<float> in = inputOf(inputCount(p, false), seed, true, true);
          checkCall(std::string("pooling_max_slide_window_fp32_") + row.set, p, false, in, 0,
                    plain(row.slideWindow), yew_ref::maxSlide);
        });
    // Packed groups: 3x3 with strides both 1 or both 2; some other windows and stride pairs,
    // which write nothing and need no workspace.
    sweep(
        false,
        [](int i, int64_t *kh, int64_t *kw, int64_t *sh, int64_t *sw) {
          *kh = *kw = 3;
          *sh = *sw = 1 + i % 2;
          // This makes the strides unequal: i = 4 turns (1, 1) into (1, 2), and i = 17 turns (2,
          // 2) into (2, 1).
          if (i % 13 == 4) *sw = 3 - *sh;
          if (i % 17 == 5) *kw = 2;
        },
        [&](const Pool &p, unsigned seed) {
          const std::vector<float> in = inputOf(inputCount(p, false), seed, false, true);
          // dsBytes wants addresses of 32-bit values in the argument order of the entry, so the
          // sizes are copied out of the Pool first. The single zero stands in for n, c, H, W and
          // the pads, on which the expected byte count does not depend.
          const int32_t oh = int32_t(p.OH), ow = int32_t(p.OW), kh = int32_t(p.kh),
                        kw = int32_t(p.kw), sh = int32_t(p.sh), sw = int32_t(p.sw), z = 0;
          const int32_t bytes = row.dsBytes(&z, &z, &z, &z, &oh, &ow, &kh, &kw, &sh, &sw, &z, &z);
          const bool computes = pl::dsComputes(kh, kw, sh, sw);
          // A window or stride pair that the entry does not compute must ask for 0 bytes. For the
          // others the generated size function and the formula have to agree, since the guarded
          // scratch below is made with exactly this size.
          ASSERT_EQ(computes ? pl::dsWorkspaceBytes(row.lanes, oh, ow, kh, kw, sh, sw) : 0, bytes);
          checkCall(std::string("pooling_max_ds_fp32_") + row.set, p, false, in, bytes,
                    withWorkspace(row.ds), yew_ref::maxDs);
        });
  }
}

TEST(GeneratedPooling, EveryBlk2x4RowEqualsTheReference) {
  if (!hasAvx()) GTEST_SKIP() << "the blocked max needs AVX";
  for (int r = 0; r < pl::kBlk2x4RowCount; ++r) {
    const pl::Blk2x4Row &row = pl::kBlk2x4Rows[r];
    SCOPED_TRACE(row.name);
    // The addresses are compared, not the contents: the lookup by window and stride has to lead
    // back to this very row, so two rows with the same key could not both pass.
    EXPECT_EQ(&row, pl::findBlk2x4(row.k, row.k, row.s, row.s));
    // Through the entry, and the member's driver directly.
    sweep(
        true,
        [&](int, int64_t *kh, int64_t *kw, int64_t *sh, int64_t *sw) {
          *kh = *kw = row.k;
          *sh = *sw = row.s;
        },
        [&](const Pool &p, unsigned seed) {
          const std::vector<float> in = inputOf(inputCount(p, true), seed, true, true);
          // This call goes through the public entry, which has to choose the member from the
          // window and strides in the argument array.
          checkCall(row.name, p, true, in, 0, plain(pooling_n16chw_max_blk2x4_fp32),
                    yew_ref::maxBlk2x4);
          checkCall(
              row.name, p, true, in, 0,
              [&](const float *x, float *y, void *, const int32_t *a) {
                // The driver takes no window or strides, as those are fixed by its row. That is
                // why a[6] to a[9] are left out and the pads follow straight after the output
                // extents.
                row.driver(x, y, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[10], &a[11]);
              },
              yew_ref::maxBlk2x4);
        },
        3);
  }
  // Windows and strides outside the table write nothing.
  sweep(
      true,
      [](int i, int64_t *kh, int64_t *kw, int64_t *sh, int64_t *sw) {
        // Shapes near the table are included on purpose: unequal strides, a window that is not
        // square, and 3x3 with stride 3. A new table row for one of these pairs would make the
        // entry compute it, and the shape would have to leave this list.
        const int64_t shapes[][4] = {{4, 4, 1, 1}, {3, 2, 1, 1}, {3, 3, 1, 2},
                                     {1, 1, 1, 1}, {3, 3, 3, 3}, {13, 13, 1, 1}};
        const int64_t *s = shapes[i % 6];
        *kh = s[0], *kw = s[1], *sh = s[2], *sw = s[3];
      },
      [](const Pool &p, unsigned seed) {
        const std::vector<float> in = inputOf(inputCount(p, true), seed, false, false);
        checkCall("pooling_n16chw_max_blk2x4_fp32", p, true, in, 0,
                  plain(pooling_n16chw_max_blk2x4_fp32), yew_ref::maxBlk2x4);
      });
}

// The edge cases with the constants they give.
TEST(GeneratedPooling, EdgeCasesGiveTheirConstants) {
  struct Row {
    const char *what;
    pl::PoolingFn fn;
    bool blocked;
    int64_t H, W, k, s, pad;
    bool ceil;
    float value;     // every input
    int64_t output;  // index of the output checked (its first lane)
    float want;
  };
  // A maximum that starts from -FLT_MAX stays there when it meets nothing but -infinity, so the
  // rows below want this finite value and not -infinity.
  const float lowest = -FLT_MAX;
  const pl::PoolingFn slide = pl::kNchwLevelRows[0].slideWindow;
  // The ceil rows: 6 rows with k 3, s 2, pad 1 give 4 outputs, so index 15 is the last corner. Its
  // window starts at 3 * 2 - 1 = 5 and holds input row 5, pad row 6 and row 7 beyond the padding.
  // The same holds for columns, so one real cell counts among 2 x 2: 0.25 with the padding and 1
  // without.
  const std::vector<Row> rows = {
      {"max: a window wholly in the padding is 0.0", pooling_max_normal_fp32, false, 2, 2, 2, 1, 3,
       false, 0.5f, 0, 0.0f},
      {"slide: a window wholly in the padding is -FLT_MAX", slide, false, 2, 2, 2, 1, 3, false,
       0.5f, 0, lowest},
      {"max: -infinity inputs give -FLT_MAX", pooling_max_normal_fp32, false, 5, 5, 3, 1, 0, false,
       -INFINITY, 4, lowest},
      {"slide: -infinity inputs give -FLT_MAX", slide, false, 5, 13, 3, 1, 0, false, -INFINITY, 4,
       lowest},
      {"slide: stride 2 writes nothing", slide, false, 5, 5, 3, 2, 0, false, 1.0f, 0, kPrior},
      {"exclude: the corner of 3x3 pad 1 divides by 4", pooling_mean_exclude_normal_fp32, false, 4,
       4, 3, 1, 1, false, 1.0f, 0, 1.0f},
      {"include: the corner of 3x3 pad 1 divides by 9", pooling_mean_include_normal_fp32, false, 4,
       4, 3, 1, 1, false, 1.0f, 0, 4.0f / 9.0f},
      {"include: ceil, 6 rows, last window one row and one pad row",
       pooling_mean_include_normal_fp32, false, 6, 6, 3, 2, 1, true, 1.0f, 15, 0.25f},
      {"exclude: the same window divides by its one cell", pooling_mean_exclude_normal_fp32, false,
       6, 6, 3, 2, 1, true, 1.0f, 15, 1.0f},
      {"exclude: a window wholly in the padding is 0.0", pooling_mean_exclude_normal_fp32, false, 2,
       2, 2, 1, 3, false, 1.0f, 0, 0.0f},
      {"include: a window wholly in the padding is 0.0", pooling_mean_include_normal_fp32, false, 2,
       2, 2, 1, 3, false, 1.0f, 0, 0.0f},
  };
  std::vector<Row> all = rows;
  if (hasAvx()) {
    // With a 2x2 input, a 2x2 window and pad 3, output 0 covers rows and columns -3 and -2 and so
    // meets no input cell at all.
    all.push_back({"n16chw max: a window in the padding is 0.0", pooling_n16chw_max_normal_fp32_avx,
                   true, 2, 2, 2, 1, 3, false, 0.5f, 0, 0.0f});
    all.push_back({"n16chw exclude: a window in the padding is 0.0",
                   pooling_n16chw_mean_exclude_normal_fp32_avx, true, 2, 2, 2, 1, 3, false, 1.0f, 0,
                   0.0f});
    all.push_back({"n16chw include: a window in the padding is 0.0",
                   pooling_n16chw_mean_include_normal_fp32_avx, true, 2, 2, 2, 1, 3, false, 1.0f, 0,
                   0.0f});
    all.push_back({"blk2x4: a border window in the padding is 0.0", pooling_n16chw_max_blk2x4_fp32,
                   true, 2, 2, 2, 1, 3, false, 0.5f, 0, 0.0f});
    // The output is 11 x 11 here. Float 16 * 12 is lane 0 of position 12, which is row 1, column
    // 1, so a window away from the first row and column is looked at.
    all.push_back({"blk2x4: -infinity inputs give -FLT_MAX", pooling_n16chw_max_blk2x4_fp32, true,
                   13, 13, 3, 1, 0, false, -INFINITY, 16 * 12, lowest});
    all.push_back({"blk2x4: a 4x4 window writes nothing", pooling_n16chw_max_blk2x4_fp32, true, 9,
                   9, 4, 1, 0, false, 1.0f, 0, kPrior});
  }
  for (const Row &row : all) {
    SCOPED_TRACE(row.what);
    Pool p;
    ASSERT_TRUE(
        poolOf(1, 1, row.H, row.W, row.k, row.k, row.s, row.s, row.pad, row.pad, row.ceil, &p));
    const std::vector<float> in(inputCount(p, row.blocked), row.value);
    // The temporary argument vector lives until the end of the full call expression, so its data()
    // stays valid while the entry runs. The outputs start at kPrior, which the rows that write
    // nothing expect to find again.
    const std::vector<float> got = [&] {
      std::vector<float> out(static_cast<size_t>(p.OH * p.OW * lanesOf(row.blocked)), kPrior);
      plain(row.fn)(in.data(), out.data(), nullptr,
                    std::vector<int32_t>{1, 1, int32_t(p.H), int32_t(p.W), int32_t(p.OH),
                                         int32_t(p.OW), int32_t(p.kh), int32_t(p.kw), int32_t(p.sh),
                                         int32_t(p.sw), int32_t(p.ph), int32_t(p.pw)}
                        .data());
      return out;
    }();
    // The index is checked before it is used, so a row whose output number does not suit its shape
    // fails cleanly instead of reading past the vector.
    ASSERT_LT(static_cast<size_t>(row.output), got.size());
    EXPECT_TRUE(sameValue(row.want, got[row.output])) << got[row.output] << ", want " << row.want;
  }
}

TEST(GeneratedPooling, SlideWindowBordersWhenOutWIsBelowThePad) {
  // out_w below pad_w: every column is a border column and nothing lands past the row.
  for (int r = 0; r < pl::kNchwLevelRowCount; ++r) {
    const pl::NchwLevelRow &row = pl::kNchwLevelRows[r];
    if (row.lanes == 8 && !hasAvx()) continue;
    // The Pool is filled by hand because the shape rule would give 33 + 6 - 1 + 1 = 39 columns and
    // not 2. Columns 0 and 1 look at input columns -3 and -2, both in the padding.
    const Pool p{1, 3, 9, 33, 9, 2, 1, 1, 1, 1, 0, 3};
    const std::vector<float> in = inputOf(inputCount(p, false), 3, true, true);
    checkCall(row.set, p, false, in, 0, plain(row.slideWindow), yew_ref::maxSlide);
  }
}

TEST(GeneratedPooling, GlobalWindowsGiveThePlaneMaximumAndMean) {
  Pool p{2, 3, 13, 17, 1, 1, 13, 17, 1, 1, 0, 0};
  const std::vector<float> in = inputOf(inputCount(p, false), 11, false, false);
  std::vector<float> out(6);
  plain(pooling_max_normal_fp32)(
      in.data(), out.data(), nullptr,
      std::vector<int32_t>{2, 3, 13, 17, 1, 1, 13, 17, 1, 1, 0, 0}.data());
  std::vector<float> mean(6);
  plain(pooling_mean_include_normal_fp32)(
      in.data(), mean.data(), nullptr,
      std::vector<int32_t>{2, 3, 13, 17, 1, 1, 13, 17, 1, 1, 0, 0}.data());
  // The mean is compared exactly. Float sums depend on the order of the additions, so this loop
  // must keep adding the 221 cells in row order and divide once at the end.
  for (int q = 0; q < 6; ++q) {
    float m = -FLT_MAX, s = 0.0f;
    for (int i = 0; i < 13 * 17; ++i) {
      m = std::max(m, in[q * 13 * 17 + i]);
      s += in[q * 13 * 17 + i];
    }
    EXPECT_EQ(m, out[q]);
    EXPECT_EQ(s / float(13 * 17), mean[q]);
  }
}

// torch: max_pool2d exactly and avg_pool2d within 1e-6 where the rules agree. Rows marked
// `differs` are ceil-mode shapes whose last window lies past the input, where torch drops the
// output (its last-window rule applies without padding too) or counts other cells: those rows
// are checked against the reference only, and that torch differs is checked as well.
struct TorchRow {
  int64_t n, c, H, W, k, s, pad;
  bool ceil;
  bool differs;
};

// In a row marked as differing, extent 5 with k 1 and s 3 gives 3 outputs in ceil mode, the last
// window starting at 6, past the input. Torch gives 2, so the element counts are 2 * 3 * 3 = 18
// against 8.
const TorchRow kTorchRows[] = {
    {1, 3, 14, 16, 3, 2, 1, false, false}, {1, 3, 14, 16, 3, 2, 1, true, false},
    {2, 5, 13, 17, 2, 2, 1, true, false},  {1, 17, 9, 9, 3, 1, 1, false, false},
    {1, 4, 12, 12, 3, 1, 0, true, false},  {1, 2, 5, 5, 1, 3, 0, true, true},
    {1, 2, 8, 8, 2, 4, 0, true, true},     {1, 20, 7, 7, 7, 1, 0, false, false},
};

// One program for every row: max_pool2d, then avg_pool2d without and with the padding, per row.
std::string torchProgram() {
  std::ostringstream s;
  s << "import torch\nimport torch.nn.functional as F\nrows = [";
  for (const TorchRow &r : kTorchRows)
    s << "(" << r.n << ", " << r.c << ", " << r.H << ", " << r.W << ", " << r.k << ", " << r.s
      << ", " << r.pad << ", " << (r.ceil ? "True" : "False") << "), ";
  // Each row appends three results in a fixed order: maximum, mean without padding, mean with
  // padding. The test finds them at 3 * t, 3 * t + 1 and 3 * t + 2, so a further output here means
  // changing that arithmetic.
  s << "]\nfor x, (n, c, h, w, k, s, p, ceil) in zip(inputs, rows):\n"
    << "    x = torch.tensor(x, dtype=torch.float32).reshape(n, c, h, w)\n"
    << "    outputs.append(F.max_pool2d(x, k, s, p, ceil_mode=ceil).double().numpy())\n"
    << "    for include in (False, True):\n"
    << "        outputs.append(F.avg_pool2d(x, k, s, p, ceil_mode=ceil, "
       "count_include_pad=include).double().numpy())\n";
  return s.str();
}

std::vector<float> run(pl::PoolingFn fn, const Pool &p, const std::vector<float> &in,
                       bool blocked) {
  // The output starts at zero and not at kPrior, so run suits entries that are known to compute
  // the given shape; an entry that wrote nothing would hand back zeros.
  std::vector<float> out(
      static_cast<size_t>(planesOf(p, blocked) * p.OH * p.OW * lanesOf(blocked)));
  plain(fn)(in.data(), out.data(), nullptr,
            std::vector<int32_t>{int32_t(p.n), int32_t(p.c), int32_t(p.H), int32_t(p.W),
                                 int32_t(p.OH), int32_t(p.OW), int32_t(p.kh), int32_t(p.kw),
                                 int32_t(p.sh), int32_t(p.sw), int32_t(p.ph), int32_t(p.pw)}
                .data());
  return out;
}

// nchw values to n16chw (zero padding lanes) and back.
std::vector<float> blockedOf(const std::vector<float> &plain, const Pool &p, int64_t H, int64_t W) {
  // Channels are rounded up to whole blocks, 17 to 32. On a 9x9 plane, channel 17 at position 2
  // goes to 16 * 81 + 2 * 16 + 1 = 1329, from 17 * 81 + 2 = 1379 in nchw.
  const int64_t cp = (p.c + 15) / 16 * 16;
  std::vector<float> b(static_cast<size_t>(p.n * cp * H * W), 0.0f);
  for (int64_t i = 0; i < p.n; ++i)
    for (int64_t ch = 0; ch < p.c; ++ch)
      for (int64_t x = 0; x < H * W; ++x)
        b[static_cast<size_t>(((i * cp + ch / 16 * 16) * H * W + x * 16) + ch % 16)] =
            plain[static_cast<size_t>((i * p.c + ch) * H * W + x)];
  return b;
}

std::vector<float> plainOf(const std::vector<float> &b, const Pool &p, int64_t H, int64_t W) {
  // This is the inverse of blockedOf and must use the same index formula. The extents are
  // parameters because it is applied to outputs, whose size is OH x OW; lanes past p.c are
  // dropped.
  const int64_t cp = (p.c + 15) / 16 * 16;
  std::vector<float> v(static_cast<size_t>(p.n * p.c * H * W));
  for (int64_t i = 0; i < p.n; ++i)
    for (int64_t ch = 0; ch < p.c; ++ch)
      for (int64_t x = 0; x < H * W; ++x)
        v[static_cast<size_t>((i * p.c + ch) * H * W + x)] =
            b[static_cast<size_t>(((i * cp + ch / 16 * 16) * H * W + x * 16) + ch % 16)];
  return v;
}

TEST(GeneratedPooling, MaxAndAverageEqualTorch) {
  const size_t rowCount = sizeof kTorchRows / sizeof kTorchRows[0];
  std::vector<Pool> pools(rowCount);
  std::vector<std::vector<float>> inputs;
  std::vector<yew_x86_test::Values> values;
  for (size_t i = 0; i < rowCount; ++i) {
    const TorchRow &r = kTorchRows[i];
    ASSERT_TRUE(poolOf(r.n, r.c, r.H, r.W, r.k, r.k, r.s, r.s, r.pad, r.pad, r.ceil, &pools[i]));
    inputs.push_back(inputOf(inputCount(pools[i], false), 40 + unsigned(i), false, false));
    values.emplace_back(inputs.back().begin(), inputs.back().end());
  }
  // Inputs for all the rows are gathered first so that one Python run serves the whole table. The
  // program pairs them with its rows by position.
  const std::vector<yew_x86_test::Values> torchAll =
      yew_x86_test::pythonReference(torchProgram(), values);
  ASSERT_EQ(3 * rowCount, torchAll.size());
  for (size_t t = 0; t < rowCount; ++t)
    for (bool include : {false, true}) {
      const TorchRow &r = kTorchRows[t];
      const Pool &p = pools[t];
      const std::vector<float> &in = inputs[t];
      // include counts as 0 or 1 here, which selects the mean without or with the padding.
      const yew_x86_test::Values torch[2] = {torchAll[3 * t], torchAll[3 * t + 1 + include]};
      SCOPED_TRACE(describe(p) + (r.ceil ? " ceil" : " floor") +
                   (include ? " include" : " exclude"));
      const size_t count = static_cast<size_t>(p.n * p.c * p.OH * p.OW);
      if (r.differs) {
        // An equal count would mean that the two shape rules agree after all and the mark on the
        // row is out of date.
        EXPECT_NE(count, torch[0].size()) << "torch agrees: the row needs no note";
        continue;  // the sweeps check it against the reference
      }
      ASSERT_EQ(count, torch[0].size());
      std::vector<std::pair<std::string, std::vector<float>>> maxima = {
          {"max normal", run(pooling_max_normal_fp32, p, in, false)}};
      for (int l = 0; l < pl::kNchwLevelRowCount; ++l) {
        const pl::NchwLevelRow &row = pl::kNchwLevelRows[l];
        if (row.lanes == 8 && !hasAvx()) continue;
        // The sliding entry computes stride 1 alone. The rows have equal strides, so testing sh is
        // enough.
        if (p.sh == 1) maxima.push_back({row.set, run(row.slideWindow, p, in, false)});
        // dsComputes lets only 3x3 windows through with equal strides of 1 or 2, which is why the
        // window can be written as the constant 3 below.
        if (pl::dsComputes(int32_t(p.kh), int32_t(p.kw), int32_t(p.sh), int32_t(p.sw))) {
          std::vector<uint8_t> ws(size_t(
              pl::dsWorkspaceBytes(row.lanes, p.OH, p.OW, 3, 3, int32_t(p.sh), int32_t(p.sw))));
          std::vector<float> out(count);
          withWorkspace(row.ds)(
              in.data(), out.data(), ws.data(),
              std::vector<int32_t>{int32_t(p.n), int32_t(p.c), int32_t(p.H), int32_t(p.W),
                                   int32_t(p.OH), int32_t(p.OW), 3, 3, int32_t(p.sh), int32_t(p.sw),
                                   int32_t(p.ph), int32_t(p.pw)}
                  .data());
          maxima.push_back({std::string("ds ") + row.set, out});
        }
      }
      if (hasAvx()) {
        const std::vector<float> b = blockedOf(in, p, p.H, p.W);
        maxima.push_back({"n16chw max", plainOf(run(pooling_n16chw_max_normal_fp32_avx, p, b, true),
                                                p, p.OH, p.OW)});
        if (yew_ref::blk2x4Computes(p))
          maxima.push_back(
              {"blk2x4", plainOf(run(pooling_n16chw_max_blk2x4_fp32, p, b, true), p, p.OH, p.OW)});
      }
      // Maxima must match exactly. Torch works on the same float32 inputs and widens its result to
      // double without loss, so casting back gives the very float it chose.
      for (const auto &m : maxima)
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(float(torch[0][i]), m.second[i]) << m.first << " at " << i;
      std::vector<std::pair<std::string, std::vector<float>>> means = {
          {"mean",
           run(include ? pooling_mean_include_normal_fp32 : pooling_mean_exclude_normal_fp32, p, in,
               false)}};
      if (hasAvx())
        means.push_back(
            {"n16chw mean", plainOf(run(include ? pooling_n16chw_mean_include_normal_fp32_avx
                                                : pooling_n16chw_mean_exclude_normal_fp32_avx,
                                        p, blockedOf(in, p, p.H, p.W), true),
                                    p, p.OH, p.OW)});
      // Means get a tolerance, since torch need not add the cells in the same order or round in
      // the same places.
      for (const auto &m : means)
        for (size_t i = 0; i < count; ++i)
          ASSERT_NEAR(torch[1][i], m.second[i], 1e-6) << m.first << " at " << i;
    }
}

}  // namespace
