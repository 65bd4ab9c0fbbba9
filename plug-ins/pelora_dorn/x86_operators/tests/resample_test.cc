// Resampling against torch and numpy: corner-aligned bilinear interpolation (FLOAT32 through
// its workspace, FLOAT64), nearest-neighbour upsampling and the two sub-pixel rearrangements;
// the shape rules and the statuses, reflection-pad refusals included.
#include <cmath>
#include <vector>

#include "pool_test_support.h"
#include "x86_test_support.h"

namespace yew_x86_pool_test {
namespace {

using yew_x86_test::GuardedBuffer;

// N, C, H and W are the input shape, OH and OW the output plane. Batch and channel counts do not
// change.
struct InterpCase {
  int N, C, H, W, OH, OW;
};

// The sizes cover a single source cell, a single output row or column, growing on one axis while
// shrinking on the other, and equal sizes, which take the copying path.
const InterpCase kInterp[] = {
    {1, 1, 1, 1, 3, 4},   {1, 2, 1, 5, 4, 9},  {1, 1, 2, 2, 3, 3},   {1, 3, 5, 5, 9, 9},
    {2, 2, 5, 5, 3, 3},   {1, 2, 7, 3, 1, 5},  {1, 1, 13, 17, 20, 9}, {1, 2, 6, 6, 6, 6},
    {1, 1, 8, 9, 1, 1},   {1, 2, 4, 11, 13, 2}, {1, 1, 3, 3, 5, 23},
};

// H and W are the small plane and C is the channel count of the large one. The small side
// therefore has C * r * r channels and the large side planes of H * r by W * r.
struct ShuffleCase {
  int N, C, H, W, r;
};

const ShuffleCase kShuffle[] = {{1, 1, 1, 1, 2}, {1, 3, 2, 3, 2}, {2, 2, 3, 5, 3}, {1, 1, 4, 4, 1},
                                {1, 2, 1, 7, 4}};

// Casting the first factor makes the whole product run in size_t rather than int.
size_t interpInCount(const InterpCase &c) { return size_t(c.N) * c.C * c.H * c.W; }
size_t shuffleCount(const ShuffleCase &c) { return size_t(c.N) * c.C * c.r * c.r * c.H * c.W; }

// Values in [0, 1): float32 rounding of the two blends then stays well inside 1e-6.
std::vector<float> interpInput(const InterpCase &c, unsigned seed) {
  // The reference and the tests generate their inputs separately, so the same case and seed must
  // give the same values.
  return randomFloats(interpInCount(c), seed, 0.0f, 1.0f);
}

// The static makes the Python reference run once per process, shared by the tests that call it.
// The result has one array per interpolation case, then three per shuffle case: up, nearest, down.
// Seeds count up from 1 across both tables, and the tests must follow the same sequence.
const std::vector<Values> &resampleReference() {
  static const std::vector<Values> ref = [] {
    // t0 and t1 are flat shape tables with six and five numbers per case. d0 and d1 are the input
    // values of the cases, joined in the same order.
    Values t0, d0, t1, d1;
    unsigned seed = 1;
    for (const InterpCase &c : kInterp) {
      for (int v : {c.N, c.C, c.H, c.W, c.OH, c.OW}) t0.push_back(v);
      for (float x : interpInput(c, seed++)) d0.push_back(x);
    }
    for (const ShuffleCase &c : kShuffle) {
      for (int v : {c.N, c.C, c.H, c.W, c.r}) t1.push_back(v);
      // Each shuffle case draws two inputs at once: the first half is for the upward direction and
      // the second for the downward one.
      for (float x : randomFloats(2 * shuffleCount(c), seed++, -4.0f, 4.0f)) d1.push_back(x);
    }
    return yew_x86_test::pythonReference(script(YEW_X86_RESAMPLE_REFERENCE), {t0, d0, t1, d1});
  }();
  return ref;
}

TEST(InterpReference, BilinearAgainstTorch) {
  const std::vector<Values> &ref = resampleReference();
  // 11 interpolation cases and 5 shuffle cases make 11 + 3 * 5 = 26 arrays. Checking this first
  // keeps the indexing below in range.
  ASSERT_EQ(ref.size(), std::size(kInterp) + 3 * std::size(kShuffle));
  yew_x86_context ctx{1};
  yew_x86_interp_param *p = nullptr;
  ASSERT_EQ(yew_x86_interp_param_create(&p), 0);
  // Restarts the seeds at 1 to rebuild the inputs the reference was given. The increment must stay
  // at one per case.
  unsigned seed = 1;
  for (size_t i = 0; i < std::size(kInterp); ++i) {
    const InterpCase &c = kInterp[i];
    SCOPED_TRACE(::testing::Message() << c.H << "x" << c.W << " -> " << c.OH << "x" << c.OW);
    // The record takes the width before the height, the reverse of the order in InterpCase.
    ASSERT_EQ(yew_x86_interp_param_set(p, 0, 0, 0, uint64_t(c.OW), uint64_t(c.OH), 0, 0, 1), 0);
    const std::vector<float> x = interpInput(c, seed++);
    const yew_x86_tensor_desc in = desc4(101, c.W, c.H, c.C, c.N);
    int64_t nd, od[4];
    ASSERT_EQ(yew_x86_interp_output_shape(p, &in, &nd, od), 0);
    ASSERT_EQ(od[0], c.OW);
    ASSERT_EQ(od[1], c.OH);
    const yew_x86_tensor_desc out = desc4(101, c.OW, c.OH, c.C, c.N);
    ASSERT_EQ(yew_x86_interp_check(&in, &out), 0);
    uint64_t bytes = 0;
    ASSERT_EQ(yew_x86_interp_workspace_size(&ctx, p, &in, &out, &bytes), 0);
    // The workspace is 20 bytes per output column whatever the height or the input size: an output
    // 9 wide needs 180.
    ASSERT_EQ(bytes, 20u * uint64_t(c.OW));
    GuardedBuffer<uint8_t> ws(bytes);
    GuardedBuffer<float> y(size_t(out.count));
    ASSERT_EQ(yew_x86_interp_forward(&ctx, p, &in, x.data(), bytes, ws.data(), &out, y.data()), 0);
    const Values &want = ref[i];
    ASSERT_EQ(want.size(), y.size());
    for (size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(y[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << "fp32 at " << k;
    // One byte less than the reported size must be refused.
    if (c.OW != c.W || c.OH != c.H) {  // equal sizes copy without the workspace
      EXPECT_EQ(yew_x86_interp_forward(&ctx, p, &in, x.data(), bytes - 1, ws.data(), &out,
                                       y.data()),
                7);
    }

    // The same float values widened to double, so one reference serves both types. This path takes
    // no workspace: a size of 0 and a null pointer are accepted.
    const std::vector<double> x64(x.begin(), x.end());
    const yew_x86_tensor_desc in64 = desc4(111, c.W, c.H, c.C, c.N);
    const yew_x86_tensor_desc out64 = desc4(111, c.OW, c.OH, c.C, c.N);
    std::vector<double> y64(size_t(out.count));
    ASSERT_EQ(yew_x86_interp_forward(&ctx, p, &in64, x64.data(), 0, nullptr, &out64, y64.data()),
              0);
    // Ratios and positions are single precision in both paths.
    for (size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(y64[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << "fp64 at " << k;
  }
  yew_x86_interp_param_destroy(p);
}

// Covers the output sizes derived from a factor, the refused parameter sets, and the difference
// between a type the check rejects and one that only the forward turns down.
TEST(InterpShape, TypesAndRefusals) {
  yew_x86_interp_param *p = nullptr;
  ASSERT_EQ(yew_x86_interp_param_create(&p), 0);
  const yew_x86_tensor_desc in = desc4(101, 5, 5, 2, 1);
  int64_t nd, od[4];
  // Mode 1 with factor 2 puts one new sample between neighbours: 5 + (5 - 1) * (2 - 1) = 9.
  ASSERT_EQ(yew_x86_interp_param_set(p, 1, 2, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(yew_x86_interp_output_shape(p, &in, &nd, od), 0);
  EXPECT_EQ(od[0], 9);
  EXPECT_EQ(od[1], 9);
  // Mode 2 with factor 2 takes every second sample and keeps both ends: (5 - 1) / 2 + 1 = 3. The
  // channel count passes through.
  ASSERT_EQ(yew_x86_interp_param_set(p, 2, 0, 2, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(yew_x86_interp_output_shape(p, &in, &nd, od), 0);
  EXPECT_EQ(od[0], 3);
  EXPECT_EQ(od[2], 2);
  // Refused in turn: a zero width, mode 1 or mode 2 without its factor, an unknown mode, a
  // negative value after the sizes, and a null record.
  EXPECT_EQ(yew_x86_interp_param_set(p, 0, 0, 0, 0, 4, 0, 0, 0), 7);
  EXPECT_EQ(yew_x86_interp_param_set(p, 1, 0, 0, 0, 0, 0, 0, 0), 7);
  EXPECT_EQ(yew_x86_interp_param_set(p, 2, 0, 0, 0, 0, 0, 0, 0), 7);
  EXPECT_EQ(yew_x86_interp_param_set(p, 3, 1, 1, 1, 1, 0, 0, 0), 7);
  EXPECT_EQ(yew_x86_interp_param_set(p, 0, 0, 0, 4, 4, -1, 0, 0), 7);
  EXPECT_EQ(yew_x86_interp_param_set(nullptr, 0, 0, 0, 4, 4, 0, 0, 0), 7);
  uint64_t w, h;
  // The width and height pointers are both required, while the other outputs may be null.
  EXPECT_EQ(yew_x86_interp_param_get(p, nullptr, nullptr, nullptr, &w, nullptr, nullptr, nullptr,
                                     nullptr),
            7);
  EXPECT_EQ(yew_x86_interp_param_get(p, nullptr, nullptr, nullptr, &w, &h, nullptr, nullptr,
                                     nullptr),
            0);
  // An output of width 1 samples column 0 with weight 0.
  ASSERT_EQ(yew_x86_interp_param_set(p, 0, 0, 0, 1, 1, 0, 0, 1), 0);
  const float x[4] = {3, 5, 7, 9};
  const yew_x86_tensor_desc in22 = desc4(101, 2, 2, 1, 1), out11 = desc4(101, 1, 1, 1, 1);
  // Five floats are the 20 bytes that one output column needs.
  float ws[5], y = 0;
  yew_x86_context ctx{1};
  ASSERT_EQ(yew_x86_interp_forward(&ctx, p, &in22, x, sizeof(ws), ws, &out11, &y), 0);
  EXPECT_EQ(y, 3.0f);
  const yew_x86_tensor_desc u8 = desc4(51, 2, 2, 1, 1), u8o = desc4(51, 1, 1, 1, 1);
  EXPECT_EQ(yew_x86_interp_check(&u8, &u8o), 0);
  // Type 51 passes the check but the forward answers 1. Status 7 marks arguments that do not fit,
  // as in the three checks that follow: type 31, differing channel counts and mixed types.
  EXPECT_EQ(yew_x86_interp_forward(&ctx, p, &u8, x, sizeof(ws), ws, &u8o, &y), 1);
  const yew_x86_tensor_desc i32 = desc4(31, 2, 2, 1, 1), other_c = desc4(101, 1, 1, 2, 1);
  EXPECT_EQ(yew_x86_interp_check(&i32, &i32), 7);
  EXPECT_EQ(yew_x86_interp_check(&in22, &other_c), 7);
  EXPECT_EQ(yew_x86_interp_check(&in22, &u8o), 7);
  EXPECT_EQ(yew_x86_interp_unsupported(), 2);
  yew_x86_interp_param_destroy(p);
}

TEST(Rearrangement, ShuffleUpsampleAgainstTorchAndNumpy) {
  const std::vector<Values> &ref = resampleReference();
  ASSERT_EQ(ref.size(), std::size(kInterp) + 3 * std::size(kShuffle));
  yew_x86_context ctx{1};
  yew_x86_subpixel_param *p = nullptr;
  ASSERT_EQ(yew_x86_subpixel_param_create(&p), 0);
  // The shuffle inputs were drawn after the interpolation ones, so their seeds start at 12.
  unsigned seed = unsigned(std::size(kInterp)) + 1;
  for (size_t i = 0; i < std::size(kShuffle); ++i) {
    const ShuffleCase &c = kShuffle[i];
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const std::vector<float> data = randomFloats(2 * shuffleCount(c), seed++, -4.0f, 4.0f);
    const size_t n = shuffleCount(c);
    const float *up = data.data(), *down = data.data() + n;
    const int rr = c.r * c.r;
    // The nearest-neighbour result lies between the two shuffles, so the offsets are 0, 1 and 2
    // within each group of three.
    const Values &want_up = ref[std::size(kInterp) + 3 * i];
    const Values &want_nn = ref[std::size(kInterp) + 3 * i + 1];
    const Values &want_down = ref[std::size(kInterp) + 3 * i + 2];

    // For {1, 3, 2, 3, 2}, 12 channels of 3 by 2 become 3 channels of 6 by 4. Both sides have 72
    // values.
    const yew_x86_tensor_desc up_in = desc4(101, c.W, c.H, c.C * rr, c.N);
    const yew_x86_tensor_desc up_out = desc4(101, c.W * c.r, c.H * c.r, c.C, c.N);
    ASSERT_EQ(yew_x86_subpixel_param_set(p, 0, uint64_t(c.r)), 0);
    int64_t nd, od[4];
    ASSERT_EQ(yew_x86_subpixel_output_shape(p, &up_in, &nd, od), 0);
    EXPECT_EQ(od[0], up_out.dims[0]);
    EXPECT_EQ(od[2], c.C);
    ASSERT_EQ(yew_x86_subpixel_check(p, &up_in, &up_out), 0);
    GuardedBuffer<float> y(n);
    ASSERT_EQ(yew_x86_subpixel_forward(&ctx, p, &up_in, up, &up_out, y.data()), 0);
    // The shuffle only moves values, so the comparison is exact.
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(double(y[k]), want_up[k]) << "up at " << k;

    const yew_x86_tensor_desc down_in = desc4(101, c.W * c.r, c.H * c.r, c.C, c.N);
    const yew_x86_tensor_desc down_out = desc4(101, c.W, c.H, c.C * rr, c.N);
    // Method 1 is the opposite rearrangement. It reads the second half of the data and swaps the
    // roles of the two shapes.
    ASSERT_EQ(yew_x86_subpixel_param_set(p, 1, uint64_t(c.r)), 0);
    ASSERT_EQ(yew_x86_subpixel_output_shape(p, &down_in, &nd, od), 0);
    EXPECT_EQ(od[2], c.C * rr);
    ASSERT_EQ(yew_x86_subpixel_check(p, &down_in, &down_out), 0);
    GuardedBuffer<float> z(n);
    ASSERT_EQ(yew_x86_subpixel_forward(&ctx, p, &down_in, down, &down_out, z.data()), 0);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(double(z[k]), want_down[k]) << "down at " << k;

    // Nearest-neighbour keeps the C * r * r channels and enlarges the plane, so it writes r * r
    // times as many values as it reads: 288 from 72 in the example above.
    const yew_x86_tensor_desc nn_out = desc4(101, c.W * c.r, c.H * c.r, c.C * rr, c.N);
    ASSERT_EQ(yew_x86_nn_upsample_output_shape(&up_in, c.r, &nd, od), 0);
    EXPECT_EQ(od[1], nn_out.dims[1]);
    ASSERT_EQ(yew_x86_nn_upsample_check(&up_in, &nn_out), 0);
    GuardedBuffer<float> u(size_t(nn_out.count));
    const float one = 1.0f, zero = 0.0f;
    ASSERT_EQ(yew_x86_nn_upsample_forward(&ctx, &one, &up_in, up, c.r, &zero, &nn_out, u.data()),
              0);
    for (size_t k = 0; k < u.size(); ++k) ASSERT_EQ(double(u[k]), want_nn[k]) << "nn at " << k;
    // alpha 2, beta 0.5 over an output of ones.
    for (size_t k = 0; k < u.size(); ++k) u[k] = 1.0f;
    // A reference value of 3 gives 2 * 3 + 0.5 * 1 = 6.5. The products are exact in float and the
    // sum rounds once, so equality can be required.
    const float two = 2.0f, half = 0.5f;
    ASSERT_EQ(yew_x86_nn_upsample_forward(&ctx, &two, &up_in, up, c.r, &half, &nn_out, u.data()),
              0);
    for (size_t k = 0; k < u.size(); ++k)
      ASSERT_EQ(u[k], 2.0f * float(want_nn[k]) + 0.5f) << "blend at " << k;
  }
  yew_x86_subpixel_param_destroy(p);
}

TEST(Rearrangement, StatusesAndReflectionPad) {
  yew_x86_context ctx{1};
  yew_x86_subpixel_param *p = nullptr;
  ASSERT_EQ(yew_x86_subpixel_param_create(&p), 0);
  EXPECT_EQ(yew_x86_subpixel_param_set(p, 0, 0), 7);
  EXPECT_EQ(yew_x86_subpixel_param_set(nullptr, 0, 2), 7);
  ASSERT_EQ(yew_x86_subpixel_param_set(p, 5, 2), 0);  // method unchecked here
  const yew_x86_tensor_desc in = desc4(101, 1, 1, 4, 1), out = desc4(101, 2, 2, 1, 1);
  const yew_x86_tensor_desc wrong = desc4(101, 2, 3, 1, 1), f16 = desc4(91, 1, 1, 4, 1);
  const yew_x86_tensor_desc f16o = desc4(91, 2, 2, 1, 1);
  int64_t nd, od[4];
  // y has room for six values, the size of the wrongly shaped 2 by 3 output.
  float x[4] = {1, 2, 3, 4}, y[6] = {};
  // With an unknown method the shape query answers 7 and the forward 1.
  EXPECT_EQ(yew_x86_subpixel_output_shape(p, &in, &nd, od), 7);
  EXPECT_EQ(yew_x86_subpixel_forward(&ctx, p, &in, x, &out, y), 1);
  ASSERT_EQ(yew_x86_subpixel_param_set(p, 0, 2), 0);
  EXPECT_EQ(yew_x86_subpixel_check(p, &in, &wrong), 7);
  EXPECT_EQ(yew_x86_subpixel_forward(&ctx, p, &in, x, &wrong, y), 7);
  EXPECT_EQ(yew_x86_subpixel_check(p, &f16, &f16o), 0);
  EXPECT_EQ(yew_x86_subpixel_forward(&ctx, p, &f16, x, &f16o, y), 1);
  EXPECT_EQ(yew_x86_subpixel_check_type(&ctx, p, &f16, &f16o), 1);
  // The type check needs a context: null gives 7 although the descriptors are valid.
  EXPECT_EQ(yew_x86_subpixel_check_type(nullptr, p, &in, &out), 7);
  EXPECT_EQ(yew_x86_subpixel_check_type(&ctx, p, &in, &out), 0);
  // Four channels of one cell become one 2 by 2 plane, with the channels in row-major order.
  ASSERT_EQ(yew_x86_subpixel_forward(&ctx, p, &in, x, &out, y), 0);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[3], 4.0f);
  yew_x86_subpixel_param_destroy(p);

  // Nearest-neighbour: an output smaller than the upsampled input is refused, not overrun.
  const yew_x86_tensor_desc nn_in = desc4(101, 2, 2, 1, 1), small = desc4(101, 3, 4, 1, 1);
  const float one = 1.0f, zero = 0.0f;
  float z[16];
  // A 2 by 2 plane enlarged by 2 needs 4 by 4, and this output is only 3 wide. The next call is
  // refused for its factor of 0.
  EXPECT_EQ(yew_x86_nn_upsample_forward(&ctx, &one, &nn_in, x, 2, &zero, &small, z), 7);
  EXPECT_EQ(yew_x86_nn_upsample_forward(&ctx, &one, &nn_in, x, 0, &zero, &small, z), 7);
  const yew_x86_tensor_desc f64 = desc4(111, 2, 2, 1, 1), f64o = desc4(111, 4, 4, 1, 1);
  EXPECT_EQ(yew_x86_nn_upsample_forward(&ctx, &one, &f64, x, 2, &zero, &f64o, z), 1);
  EXPECT_EQ(yew_x86_nn_upsample_output_shape(&nn_in, 2, &nd, nullptr), 7);
  EXPECT_EQ(yew_x86_nn_upsample_check_args(&ctx, &nn_in, nullptr), 7);
  // The comparison includes the element type: equal dimensions with types 101 and 111 are refused.
  EXPECT_EQ(yew_x86_nn_upsample_check_same_shape(&ctx, &nn_in, &nn_in), 0);
  EXPECT_EQ(yew_x86_nn_upsample_check_same_shape(&ctx, &nn_in, &f64), 7);

  yew_x86_reflection_pad_param *r = nullptr;
  ASSERT_EQ(yew_x86_reflection_pad_param_create(&r), 0);
  // Destroying a null record is reported as an error rather than ignored.
  EXPECT_EQ(yew_x86_reflection_pad_param_destroy(nullptr), 7);
  const yew_x86_tensor_desc plane = desc4(101, 5, 4, 2, 1);
  struct Row {
    int32_t pw, ph;
    int want;
  };
  // A pad reaching the plane's extent has no mirror source: exact fit and one past.
  const Row rows[] = {{1, 1, 0}, {4, 3, 0}, {5, 3, 7}, {4, 4, 7}, {-1, 0, 7}};
  for (const Row &row : rows) {
    // Setting the pads and asking for the shape both succeed even for values that cannot be used,
    // such as -1. The refusal comes from the check.
    ASSERT_EQ(yew_x86_reflection_pad_param_set(r, row.pw, row.ph), 0);
    const int64_t dims[4] = {5, 4, 2, 1};
    ASSERT_EQ(yew_x86_reflection_pad_output_shape(r, dims, &nd, od), 0);
    EXPECT_EQ(nd, 4);
    EXPECT_EQ(od[0], 5 + 2 * row.pw);
    // The output is built from the shape just computed, so a refusal is due to the pad and not to
    // a size mismatch. The lower bound of 1 keeps the dimensions positive.
    const yew_x86_tensor_desc o = desc4(101, std::max<int64_t>(1, od[0]),
                                        std::max<int64_t>(1, od[1]), 2, 1);
    EXPECT_EQ(yew_x86_reflection_pad_check(r, &plane, &o), row.want)
        << "pads " << row.pw << "," << row.ph;
  }
  ASSERT_EQ(yew_x86_reflection_pad_param_set(r, 1, 1), 0);
  // Pads of 1 turn 5 by 4 into 7 by 6, so a height of 7 is one too many.
  const yew_x86_tensor_desc bad_out = desc4(101, 7, 7, 2, 1), u8 = desc4(51, 5, 4, 2, 1);
  EXPECT_EQ(yew_x86_reflection_pad_check(r, &plane, &bad_out), 7);
  EXPECT_EQ(yew_x86_reflection_pad_check(r, &u8, &u8), 7);
  int32_t pw = 0;
  EXPECT_EQ(yew_x86_reflection_pad_param_get(r, &pw, nullptr), 0);
  EXPECT_EQ(pw, 1);
  EXPECT_EQ(yew_x86_reflection_pad_check_pointers(r, &plane, &plane, nullptr), 7);
  yew_x86_reflection_pad_param_destroy(r);
}

}  // namespace
}  // namespace yew_x86_pool_test
