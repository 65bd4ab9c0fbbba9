// Operator statuses: every refusal of the checks, shape and size queries and forwards, the
// mended ones (type and mode refusals reported, short inputs refused instead of read past their
// end), record life cycles, and the fixed examples each operator promises.
#include <float.h>

#include <limits>
#include <vector>

#include "x86_test_support.h"

namespace elementwise_ops_status_test {

// Prefilled into outputs that are called with beta 0: an operator that multiplies the old output
// by 0 instead of ignoring it would leave NaN behind.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Dimensions are given innermost first, w, h, c, n. The row labels below name the type codes: 31
// INT32, 51 UINT8, 91 FLOAT16, 101 FLOAT32, 111 FLOAT64.
yew_x86_desc d4(int type, int64_t w, int64_t h, int64_t c, int64_t n) {
  yew_x86_desc d;
  yew_x86_tensor_desc_set_4d(type, w, h, c, n, &d);
  return d;
}
yew_x86_desc d1(int type, int64_t n) {
  yew_x86_desc d;
  yew_x86_tensor_desc_set_1d(type, n, &d);
  return d;
}
// The first dimension is the row length: d2(type, 2, 1) is a single row of two values.
yew_x86_desc d2(int type, int64_t w, int64_t h) {
  yew_x86_desc d;
  yew_x86_tensor_desc_set_2d(type, w, h, &d);
  return d;
}

// One call's status beside the expected one; the label is the only thing that identifies a failing
// row, as all rows are compared on the same line.
struct StatusRow {
  const char *what;
  int got, want;
};

// The calls are made while the braced list is built, before this body runs. C++ evaluates such a
// list strictly in order, so a row may depend on an earlier one, such as a set after its create.
void expectRows(std::initializer_list<StatusRow> rows) {
  for (const StatusRow &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(ActivationStatus, ReluReportsTypeAndModeRefusalsAndWritesNothing) {
  const yew_x86_desc f32 = d4(101, 4, 1, 2, 1), f16 = d4(91, 4, 1, 2, 1);
  const yew_x86_desc slope1 = d1(101, 1), slope2 = d1(101, 2);
  const float in[8] = {-1, 2, -3, 4, -5, 6, -7, 8}, s[2] = {0.5f, 0.25f};
  float out[8];
  // 9 is not a result of any mode on these inputs, so it marks the elements that nobody wrote.
  std::fill(out, out + 8, 9.0f);
  // A bad mode or a missing slope gives 7 and an unsupported type gives 2. Only the last row
  // succeeds, so the values checked below come from it.
  expectRows({
      {"mode 3", yew_x86_relu_forward(nullptr, 3, &f32, in, &slope1, s, &f32, out), 7},
      {"mode -1", yew_x86_relu_forward(nullptr, -1, &f32, in, &slope1, s, &f32, out), 7},
      {"FLOAT16", yew_x86_relu_forward(nullptr, 0, &f16, in, &slope1, s, &f16, out), 2},
      {"relu6 FLOAT16", yew_x86_relu6_forward(nullptr, &f16, in, &slope1, s, &f16, out), 2},
      {"leaky without slope", yew_x86_relu_forward(nullptr, 1, &f32, in, &slope1, nullptr, &f32, out), 7},
      // Per channel reads C slopes: exactly C is enough, one short is refused.
      {"per channel, C slopes", yew_x86_relu_forward(nullptr, 2, &f32, in, &slope2, s, &f32, out), 0},
  });
  // The tensor is 4 wide with 2 channels, so elements 0-3 use slope 0.5 and 4-7 use 0.25: -1 x 0.5
  // = -0.5 and -5 x 0.25 = -1.25.
  EXPECT_EQ(out[0], -0.5f);
  EXPECT_EQ(out[4], -1.25f);
  std::fill(out, out + 8, 9.0f);
  // One slope for two channels must be refused before the first write; the loop below looks for a
  // partial result.
  EXPECT_EQ(yew_x86_relu_forward(nullptr, 2, &f32, in, &slope1, s, &f32, out), 7);
  for (float v : out) EXPECT_EQ(v, 9.0f);
  // Mode 1 shares a single slope across the tensor, so the descriptor just refused for mode 2 is
  // enough here.
  EXPECT_EQ(yew_x86_relu_forward(nullptr, 1, &f32, in, &slope1, s, &f32, out), 0);
  EXPECT_EQ(out[0], -0.5f);
  EXPECT_EQ(out[1], 2.0f);
}

TEST(ActivationStatus, ChecksAndTypeRefusals) {
  // perm has the same 24 elements as a, with width and height swapped. A check that compared only
  // element counts would accept it.
  const yew_x86_desc a = d4(101, 2, 3, 4, 1), perm = d4(101, 3, 2, 4, 1), f16 = d4(91, 2, 3, 4, 1);
  const yew_x86_desc i32 = d4(31, 2, 3, 4, 1), u8 = d4(51, 2, 3, 4, 1), flat = d1(101, 24);
  const yew_x86_desc slope = d1(101, 4);
  // The address of this int serves as a non-null context for the calls that refuse a null one.
  int ctx = 0;
  float buf[24] = {};
  yew_x86_log_param_t *lp = nullptr;
  // Fatal, because the rows below pass lp to calls that are expected to succeed.
  ASSERT_EQ(yew_x86_log_param_create(&lp), 0);
  // The status for an unsupported type depends on the operator and the entry point: the sigmoid,
  // tanh and abs forwards give 1, log gives 2 and hswish 7. The prelu check likewise uses 9 for
  // shape refusals where abs and clip use 7. Callers cannot rely on one value.
  expectRows({
      {"prelu NULL", yew_x86_prelu_check(nullptr, &slope, &a), 7},
      {"prelu non-4D", yew_x86_prelu_check(&flat, &slope, &flat), 9},
      {"prelu dims", yew_x86_prelu_check(&a, &slope, &perm), 9},
      {"prelu INT32", yew_x86_prelu_check(&i32, &slope, &i32), 7},
      {"prelu UINT8", yew_x86_prelu_check(&u8, &slope, &u8), 7},
      {"prelu ok", yew_x86_prelu_check(&a, &slope, &a), 0},
      {"prelu args", yew_x86_prelu_check_args(&ctx, &a, nullptr, &a), 7},
      {"abs permutation", yew_x86_abs_check(&a, &perm), 7},
      {"abs ok", yew_x86_abs_check(&a, &a), 0},
      {"abs types", yew_x86_abs_check(&a, &f16), 7},
      {"clip FLOAT16", yew_x86_clip_check(&f16, &f16), 0},
      {"clip INT32", yew_x86_clip_check(&i32, &i32), 7},
      {"clip permutation", yew_x86_clip_check(&a, &perm), 7},
      {"log check", yew_x86_log_check(lp, &a, &a), 0},
      {"log check NULL", yew_x86_log_check(nullptr, &a, &a), 7},
      {"sigmoid FLOAT16", yew_x86_sigmoid_forward(nullptr, &f16, buf, &f16, buf), 1},
      {"tanh FLOAT16", yew_x86_tanh_forward(nullptr, &f16, buf, &f16, buf), 1},
      {"abs FLOAT16", yew_x86_abs_forward(nullptr, &f16, buf, &f16, buf), 1},
      {"hswish FLOAT16", yew_x86_hswish_forward(nullptr, &f16, buf, &f16, buf), 7},
      {"hswish args", yew_x86_hswish_check_args(&ctx, &f16, buf), 7},
      {"log FLOAT16", yew_x86_log_forward(nullptr, lp, &f16, buf, &f16, buf), 2},
      {"sigmoid args", yew_x86_sigmoid_check_args(&ctx, &a, nullptr), 7},
      {"tanh args", yew_x86_tanh_check_args(&ctx, &a, &a), 0},
  });
  yew_x86_log_param_destroy(lp);
  int64_t nd = 0, dims[4] = {};
  // Either output pointer may be null and the other is still filled. Dimensions come back
  // innermost first, so dims[2] is the channel count 4.
  EXPECT_EQ(yew_x86_clip_output_shape(&a, &nd, nullptr), 0);
  EXPECT_EQ(nd, 4);
  EXPECT_EQ(yew_x86_clip_output_shape(&a, nullptr, dims), 0);
  EXPECT_EQ(dims[2], 4);
  EXPECT_EQ(yew_x86_clip_output_shape(nullptr, &nd, dims), 7);
}

TEST(ActivationStatus, RecordLifeCycles) {
  yew_x86_log_param_t *lp = nullptr;
  yew_x86_power_param_t *pp = nullptr, *pp2 = nullptr;
  yew_x86_exp_param_t *ep = nullptr;
  // The rows form a sequence: each set or copy needs the pointer stored by a create row above it.
  // Moving a set ahead of its create would pass null.
  expectRows({
      {"log create NULL", yew_x86_log_param_create(nullptr), 7},
      {"log destroy NULL", yew_x86_log_param_destroy(nullptr), 7},
      {"log create", yew_x86_log_param_create(&lp), 0},
      {"log set", yew_x86_log_param_set(lp, 10.0f, 1.0f, 0.0f), 0},
      {"log set NULL", yew_x86_log_param_set(nullptr, 10.0f, 1.0f, 0.0f), 7},
      {"power create", yew_x86_power_param_create(&pp), 0},
      {"power create 2", yew_x86_power_param_create(&pp2), 0},
      {"power set", yew_x86_power_param_set(pp, 0.5f, 2.0f, 1.0f), 0},
      {"power copy", yew_x86_power_param_copy(pp, pp2), 0},
      {"power copy NULL", yew_x86_power_param_copy(pp, nullptr), 7},
      {"exp create", yew_x86_exp_param_create(&ep), 0},
      {"exp set", yew_x86_exp_param_set(ep, 1.0f, 0.0f), 0},
  });
  float power = 0, scale = 0, base = 0;
  // pp2 was not set directly, so 0.5 and 2.0 can only have arrived through the copy. Null marks a
  // value the caller does not want.
  EXPECT_EQ(yew_x86_power_param_get(pp2, &power, &scale, nullptr), 0);
  EXPECT_EQ(power, 0.5f);
  EXPECT_EQ(scale, 2.0f);
  EXPECT_EQ(yew_x86_log_param_get(lp, &base, nullptr, nullptr), 0);
  EXPECT_EQ(base, 10.0f);
  EXPECT_EQ(yew_x86_log_param_get(nullptr, &base, nullptr, nullptr), 7);
  yew_x86_log_param_destroy(lp);
  yew_x86_power_param_destroy(pp);
  // The copy has its own record, so source and copy are each destroyed once.
  yew_x86_power_param_destroy(pp2);
  yew_x86_exp_param_destroy(ep);
}

TEST(ActivationOps, LogExpPowerExamples) {
  const yew_x86_desc d = d4(101, 3, 1, 1, 1), dd = d4(111, 3, 1, 1, 1);
  // The first field is the base, and -1 selects the natural logarithm. Base 10 turns 100 into 2;
  // the natural record turns 2.718281828 into 1.
  yew_x86_log_param_t lp{10.0f, 1.0f, 0.0f}, natural{-1.0f, 1.0f, 0.0f};
  const float x[3] = {100.0f, 1.0f, 2.718281828f};
  float y[3];
  EXPECT_EQ(yew_x86_log_forward(nullptr, &lp, &d, x, &d, y), 0);
  EXPECT_NEAR(y[0], 2.0f, 1e-6f);
  EXPECT_EQ(yew_x86_log_forward(nullptr, &natural, &d, x, &d, y), 0);
  EXPECT_NEAR(y[2], 1.0f, 1e-6f);
  // Base 1 has logarithm 0, so ln(100) / 0 gives infinity. The operator reports success and leaves
  // the special value in the output.
  yew_x86_log_param_t one{1.0f, 1.0f, 0.0f};
  EXPECT_EQ(yew_x86_log_forward(nullptr, &one, &d, x, &d, y), 0);
  EXPECT_TRUE(std::isinf(y[0]));

  yew_x86_exp_param_t ep{1.0f, 0.0f};
  EXPECT_EQ(yew_x86_exp_check_type(nullptr, &ep, &d, &d), 0);
  EXPECT_EQ(yew_x86_exp_check_type(nullptr, &ep, &dd, &dd), 1);
  // The descriptor says FLOAT64 while x and y are float arrays, so this call relies on the type
  // being refused before any data is read.
  EXPECT_EQ(yew_x86_exp_forward(nullptr, &ep, &dd, x, &dd, y), 1);
  EXPECT_EQ(yew_x86_exp_forward(nullptr, &ep, &d, x, &d, y), 0);
  EXPECT_NEAR(y[1], 2.7182817f, 1e-6f);

  // The record is power, scale, shift, applied as (scale * x + shift) ^ power. Here 100 becomes
  // -100 before the square root, hence the NaN.
  yew_x86_power_param_t pp{0.5f, -1.0f, 0.0f};
  const float alpha = 1, beta = 0;
  float out[3] = {kNaN, kNaN, kNaN};
  EXPECT_EQ(yew_x86_power_forward(nullptr, &pp, &alpha, &d, x, &beta, &d, out), 0);
  EXPECT_TRUE(std::isnan(out[0]));  // a negative base to the power 0.5
  yew_x86_power_param_t sq{2.0f, 1.0f, 1.0f};
  // Gives the blend a known old value: x = 1 yields (1 + 1)^2 = 4, plus 0.5 x 5, so 6.5.
  out[1] = 5.0f;
  const float half = 0.5f;
  EXPECT_EQ(yew_x86_power_forward(nullptr, &sq, &alpha, &d, x, &half, &d, out), 0);
  EXPECT_EQ(out[1], 4.0f + 0.5f * 5.0f);
  // alpha and beta are passed by address and must have the tensor's type, hence separate double
  // constants. For x = 3 the result is 2 x (3 + 1)^2 = 32.
  const double dx[3] = {1, 2, 3}, dalpha = 2, dbeta = 0;
  double dy[3];
  EXPECT_EQ(yew_x86_power_forward(nullptr, &sq, &dalpha, &dd, dx, &dbeta, &dd, dy), 0);
  EXPECT_EQ(dy[2], 32.0);
  const yew_x86_desc i32 = d4(31, 3, 1, 1, 1);
  EXPECT_EQ(yew_x86_power_forward(nullptr, &sq, &alpha, &i32, x, &beta, &i32, out), 1);
}

/* Element-wise and scale */

TEST(EltwiseStatus, ForwardAndDispatch) {
  const yew_x86_desc f32 = d1(101, 4), f16 = d1(91, 4), i32 = d1(31, 4);
  const float a[4] = {1, 2, 3, 4}, coeff[1] = {1};
  const void *in[1] = {a};
  float out[4];
  const float one = 1, zero = 0;
  int ctx = 0;
  size_t size = 1;
  // An unknown mode and FLOAT16 give 2, but INT32 in sum mode gives 1, so the refusal depends on
  // which path the call takes.
  expectRows({
      {"mode 3", yew_x86_eltwise_forward(nullptr, 3, 1, coeff, &one, &f32, in, &zero, &f32, out), 2},
      {"FLOAT16", yew_x86_eltwise_forward(nullptr, 0, 1, coeff, &one, &f16, in, &zero, &f16, out), 2},
      {"INT32", yew_x86_eltwise_forward(nullptr, 1, 1, coeff, &one, &i32, in, &zero, &i32, out), 1},
      {"FLOAT32", yew_x86_eltwise_forward(nullptr, 2, 1, coeff, &one, &f32, in, &zero, &f32, out), 0},
      {"workspace NULL", yew_x86_eltwise_workspace_size(nullptr, 0, 1, &f32, &f32, &size), 7},
  });
  // Max needs four bytes for each of the 4 elements, 16 in all. Sum needs none, and the 16 left in
  // size shows that the second call really writes the 0.
  EXPECT_EQ(yew_x86_eltwise_workspace_size(&ctx, 0, 1, &f32, &f32, &size), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(yew_x86_eltwise_workspace_size(&ctx, 1, 1, &f32, &f32, &size), 0);
  EXPECT_EQ(size, 0u);
  const double da[2] = {1, 2}, dcoeff[1] = {3}, done = 1, dzero = 0;
  const void *din[1] = {da};
  double dout[2];
  // Called with the type code, one input and two elements: 3 x 2 = 6 for the last one.
  EXPECT_EQ(yew_x86_eltwise_sum_dispatch(111, 1, 2, dcoeff, &done, din, &dzero, dout), 0);
  EXPECT_EQ(dout[1], 6.0);
}

// Inputs are read over input 0's element count: a shorter (or longer) input is refused.
TEST(EltwiseStatus, CheckRefusesInputsOfAnotherSize) {
  // same has 4 x 2 x 2 x 1 = 16 elements in another shape. It is accepted, so the check goes by
  // element count and type, not by dimensions.
  const yew_x86_desc a = d1(101, 16), same = d4(101, 4, 2, 2, 1), shorter = d1(101, 15),
                     longer = d1(101, 17), other = d1(111, 16);
  struct Row {
    const char *what;
    const yew_x86_desc *second;
    int want;
  } rows[] = {{"exact fit", &same, 0},
              {"one short", &shorter, 7},
              {"one past", &longer, 7},
              {"other type", &other, 7}};
  for (const Row &r : rows) {
    const yew_x86_desc *ins[2] = {&a, r.second};
    EXPECT_EQ(yew_x86_eltwise_check(1, 2, ins, &a), r.want) << r.what;
  }
  const yew_x86_desc *ins[2] = {&a, &a};
  EXPECT_EQ(yew_x86_eltwise_check(3, 2, ins, &a), 7);
  // The output is held to the same count as the inputs: 15 elements for inputs of 16 are refused.
  EXPECT_EQ(yew_x86_eltwise_check(0, 2, ins, &shorter), 7);
  EXPECT_EQ(yew_x86_eltwise_check(0, 2, nullptr, &a), 7);
}

TEST(EltwiseOps, BackwardRoutesAndBlends) {
  const yew_x86_desc d = d1(101, 3);
  const float a[3] = {1, 5, 2}, b[3] = {4, 3, 2}, dy[3] = {1, 2, 3}, coeff[2] = {2, -1};
  const void *in[2] = {a, b};
  // For each element, the index of the input that receives the gradient in max mode. Element 2 is
  // a tie (2 and 2), which the mask settles in favour of input 1.
  const int32_t mask[3] = {1, 0, 1};
  float ga[3] = {kNaN, kNaN, kNaN}, gb[3] = {1, 1, 1};
  void *dx[2] = {ga, gb};
  const float one = 1, zero = 0;
  // Element 0 is routed to input 1, so ga[0] must become an actual 0 in place of its NaN. Element
  // 1 goes to input 0, so ga[1] = dy[1] = 2.
  EXPECT_EQ(yew_x86_eltwise_backward(nullptr, 0, 2, nullptr, &one, &d, in, &d, dy, &zero, mask, &d, dx), 0);
  EXPECT_EQ(ga[0], 0.0f);
  EXPECT_EQ(ga[1], 2.0f);
  EXPECT_EQ(gb[0], 1.0f);
  // Sum mode scales dy by each input's coefficient, so gb becomes -1 x {1, 2, 3}. The blend in the
  // next call builds on these values.
  EXPECT_EQ(yew_x86_eltwise_backward(nullptr, 1, 2, coeff, &one, &d, in, &d, dy, &zero, mask, &d, dx), 0);
  EXPECT_EQ(gb[2], -3.0f);
  // The multi form takes one alpha and one beta per input. For element 1, ga = dy x b = 2 x 3 = 6,
  // while gb = 1 x (-2) + 2 x 2 x 5 = 18, where -2 is left from the sum call above.
  const float alphas[2] = {1, 2}, betas[2] = {0, 1};
  EXPECT_EQ(yew_x86_eltwise_backward_multi(nullptr, 2, 2, nullptr, alphas, &d, in, &d, dy, betas, mask, &d, dx), 0);
  EXPECT_EQ(ga[1], 6.0f);
  EXPECT_EQ(gb[1], -2.0f + 2.0f * 2.0f * 5.0f);
  EXPECT_EQ(yew_x86_eltwise_backward(nullptr, 4, 2, nullptr, &one, &d, in, &d, dy, &zero, mask, &d, dx), 2);
}

TEST(ScaleOps, ChannelRunsAndGeometryBound) {
  const yew_x86_desc d = d1(101, 30), f64 = d1(111, 30);
  std::vector<float> in(30, 1.0f), out(30, 0.0f);
  const float scale[3] = {1, 2, 3}, bias[3] = {10, 20, 30};
  EXPECT_EQ(yew_x86_scale_forward(nullptr, 2, 3, 5, 0, &d, in.data(), scale, bias, out.data()), 0);
  // The layout is 2 outer x 3 channels x 5 values. Element i belongs to channel (i / 5) % 3, so
  // the scales repeat from element 15. The bias is passed but must be ignored while the flag is 0.
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(out[i], scale[(i / 5) % 3]) << i;
  EXPECT_EQ(yew_x86_scale_forward(nullptr, 2, 3, 5, 1, &d, in.data(), scale, bias, out.data()), 0);
  // Element 7 lies in channel 1: 1 x 2 + 20 = 22.
  EXPECT_EQ(out[7], 22.0f);
  EXPECT_EQ(yew_x86_scale_forward(nullptr, 2, 3, 5, 0, &f64, in.data(), scale, bias, out.data()), 7);
  // Exact fit accepted above; one element past the tensor is refused.
  const yew_x86_desc shorter = d1(101, 29);
  EXPECT_EQ(yew_x86_scale_forward(nullptr, 2, 3, 5, 0, &shorter, in.data(), scale, bias, out.data()), 7);
  // 2^33 x 2^33 = 2^66 wraps to 0 in 64 bits, and 0 would pass a plain comparison with 30
  // elements. The bound must notice the overflow itself.
  EXPECT_EQ(yew_x86_scale_forward(nullptr, 1ull << 33, 1ull << 33, 1, 0, &d, in.data(), scale, bias, out.data()), 7);
  // Long runs: the sixteen- and eight-float steps and the tail.
  for (size_t inner : {1, 8, 16, 25, 31}) {
    std::vector<float> x(inner * 2), y(inner * 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.25f;
    const yew_x86_desc dx = d1(101, static_cast<int64_t>(x.size()));
    EXPECT_EQ(yew_x86_scale_forward(nullptr, 1, 2, inner, 1, &dx, x.data(), scale, bias, y.data()), 0);
    // Exact equality is justified because the inputs are multiples of 0.25 up to 15.25 and the
    // scales and biases are small integers. Nothing rounds, whether or not multiply and add are
    // fused.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(y[i], x[i] * scale[i / inner] + bias[i / inner]);
  }
}

TEST(ScaleOps, ScalesAndSplit) {
  const yew_x86_desc f64 = d1(111, 1), f32 = d1(101, 2), i32 = d1(31, 2), f32b = d1(101, 3);
  const double three = 3, alpha = 2, beta = 1;
  double seven = 0;
  int ctx = 0;
  size_t size = 9;
  // Here beta is an added constant, not a factor on the old output: 2 x 3 + 1 = 7, although seven
  // starts at 0.
  EXPECT_EQ(yew_x86_scales_forward(nullptr, &alpha, &f64, &three, &beta, &f64, &seven), 0);
  EXPECT_EQ(seven, 7.0);
  EXPECT_EQ(yew_x86_scales_forward(nullptr, &alpha, &i32, &three, &beta, &i32, &seven), 1);
  EXPECT_EQ(yew_x86_scales_workspace_size(&ctx, &f32, &f32b, &size), 7);
  // The refused call comes first and size starts at 9, so the 0 checked next must come from this
  // call.
  EXPECT_EQ(yew_x86_scales_workspace_size(&ctx, &f32, &f32, &size), 0);
  EXPECT_EQ(size, 0u);
  const float x[2] = {1, 2}, one = 1, zero = 0, two = 2;
  float o1[2] = {kNaN, kNaN}, o2[2] = {5, 5};
  // The input is copied to both outputs, each blended with its own old value. Beta 0 must clear
  // the NaN in o1 and the 5 in o2.
  EXPECT_EQ(yew_x86_split2_forward(nullptr, &one, &f32, x, &zero, o1, o2), 0);
  EXPECT_EQ(o1[1], 2.0f);
  EXPECT_EQ(o2[0], 1.0f);
  // o2 still holds {1, 2} from the call above, so o2[0] = 2 x 1 + 1 x 1 = 3.
  EXPECT_EQ(yew_x86_split2_forward(nullptr, &two, &f32, x, &one, o1, o2), 0);
  EXPECT_EQ(o2[0], 3.0f);
  float g[2] = {1, 1};
  // The gradients of the two copies add up before alpha is applied: 2 x (2 + 2) + 1 x 1 = 9 for
  // element 1.
  EXPECT_EQ(yew_x86_split2_backward(nullptr, &two, x, x, &one, &f32, g), 0);
  EXPECT_EQ(g[1], 9.0f);
  EXPECT_EQ(yew_x86_split2_backward(nullptr, &two, x, x, &one, &i32, g), 2);
  EXPECT_EQ(yew_x86_split2_check_args(&ctx, x, nullptr, g), 7);
}

/* Normalisation */

TEST(NormStatus, ChecksAndSizes) {
  // 5 x 4 x 3 x 2 = 120 elements. perm swaps width and height and so keeps the count, and c9 holds
  // three values for each of the 3 channels.
  const yew_x86_desc in = d4(101, 5, 4, 3, 2), perm = d4(101, 4, 5, 3, 2), c3 = d1(101, 3),
                     c2 = d1(101, 2), one = d1(101, 1), c9 = d1(101, 9), f64in = d4(111, 5, 4, 3, 2),
                     i32in = d4(31, 5, 4, 3, 2), i32c = d1(31, 3), i32one = d1(31, 1);
  yew_x86_bn_param_t bn{};
  yew_x86_batch_norm_param_t bm{};
  // Fields run size, alpha, beta, k, region. lrn_bad differs from lrn only in its region and
  // lrn_zero only in its size, so each refusal has one cause.
  yew_x86_lrn_param_t lrn{5, 1, 0.75f, 1, 0}, lrn_bad{5, 1, 0.75f, 1, 2}, lrn_zero{0, 1, 0.75f, 1, 0};
  int ctx = 0;
  size_t s1 = 0, s2 = 0;
  expectRows({
      {"bn ok", yew_x86_bn_check(&bn, &in, &c3, &c3, &in), 0},
      {"bn scale short", yew_x86_bn_check(&bn, &in, &c2, &c3, &in), 7},
      {"bn dims", yew_x86_bn_check(&bn, &in, &c3, &c3, &perm), 7},
      {"bn types", yew_x86_bn_check(&bn, &f64in, &c3, &c3, &f64in), 7},
      {"bn NULL", yew_x86_bn_check(nullptr, &in, &c3, &c3, &in), 7},
      {"bn stats 3C", yew_x86_bn_check_stats(&bn, &in, &c3, &c3, &c9, &in), 0},
      {"bn stats short", yew_x86_bn_check_stats(&bn, &in, &c3, &c3, &c3, &in), 7},
      {"batchnorm ok", yew_x86_batch_norm_check(&bm, &in, &c3, &c3, &one, &in), 0},
      {"batchnorm factor 3", yew_x86_batch_norm_check(&bm, &in, &c3, &c3, &c3, &in), 7},
      {"batchnorm mean short", yew_x86_batch_norm_check(&bm, &in, &c2, &c3, &one, &in), 7},
      {"batchnorm INT32", yew_x86_batch_norm_check(&bm, &i32in, &i32c, &i32c, &i32one, &i32in), 7},
      {"lrn ok", yew_x86_lrn_check(&lrn, &in, &in), 0},
      {"lrn region 2", yew_x86_lrn_check(&lrn_bad, &in, &in), 7},
      {"lrn size 0", yew_x86_lrn_check(&lrn_zero, &in, &in), 7},
      {"lrn dims", yew_x86_lrn_check(&lrn, &in, &perm), 7},
      {"bn ws NULL", yew_x86_bn_workspace_size(nullptr, &bn, &in, &c3, &c3, &in, &s1, &s2), 7},
  });
  EXPECT_EQ(yew_x86_bn_workspace_size(&ctx, &bn, &in, &c3, &c3, &in, &s1, &s2), 0);
  // Two floats for each of 3 channels, 2 x 3 x 4 = 24 bytes, in each of the two workspaces.
  EXPECT_EQ(s1, 24u);
  EXPECT_EQ(s2, 24u);
  size_t bytes = 0;
  EXPECT_EQ(yew_x86_batch_norm_workspace_size(&ctx, &bm, &in, &c3, &c3, &one, &in, &bytes), 0);
  // The expression comes to 1488 bytes, or 372 floats. The size is in bytes, so callers divide by
  // 4 to allocate floats.
  EXPECT_EQ(bytes, 4u * ((20 * 3 + 1) * 2 + 2) * 3);
  EXPECT_EQ(yew_x86_lrn_workspace_size(&ctx, &lrn, &in, &in, &s1, &s2), 0);
  // Across channels, the first workspace is one float per element, 480 bytes. The second holds 5 +
  // 3 - 1 = 7 planes of 20 floats plus another 120, so 260 floats or 1040 bytes.
  EXPECT_EQ(s1, 4u * 120);
  EXPECT_EQ(s2, 4u * ((5 + 3 - 1) * 20 + 120));
  // The region is switched in place, and the later calls depend on its current value. Within a
  // channel the first workspace grows to 7 floats per element and the second is not used.
  lrn.region = 1;
  EXPECT_EQ(yew_x86_lrn_workspace_size(&ctx, &lrn, &in, &in, &s1, &s2), 0);
  EXPECT_EQ(s1, 4u * 120 * 7);
  EXPECT_EQ(s2, 0u);
  const float a = 1, b = 0;
  // Eight floats stand behind descriptors of 120 elements, so only calls that are refused before
  // touching data may use this buffer. A call expected to succeed needs a larger one.
  float buf[8];
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &lrn_bad, &a, &in, buf, &b, &in, buf, buf, buf), 1);
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &lrn_zero, &a, &in, buf, &b, &in, buf, buf, buf), 7);
  // The same INT32 descriptor is refused with 2 across channels and with 1 within a channel, so
  // region has to be set before each call.
  lrn.region = 0;
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &lrn, &a, &i32in, buf, &b, &in, buf, buf, buf), 2);
  lrn.region = 1;
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &lrn, &a, &i32in, buf, &b, &in, buf, buf, buf), 1);
  EXPECT_EQ(yew_x86_bn_forward(nullptr, &bn, &f64in, buf, &c3, buf, &c3, buf, &f64in, buf, buf, buf), 1);
  EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, &bm, &a, &i32in, buf, &c3, buf, &c3, buf, &one, buf, &b, &in, buf, buf), 1);

  yew_x86_normalize_param_t *np = nullptr;
  ASSERT_EQ(yew_x86_normalize_param_create(&np), 0);
  float coeff = 0;
  int32_t mode = 0;
  EXPECT_EQ(yew_x86_normalize_param_get(np, &coeff, &mode), 0);
  // create fills in defaults: coefficient 1 and mode 2.
  EXPECT_EQ(coeff, 1.0f);
  EXPECT_EQ(mode, 2);
  // Unlike the log and power getters, this one demands both output pointers.
  EXPECT_EQ(yew_x86_normalize_param_get(np, &coeff, nullptr), 7);
  int64_t nd = 0, dims[4];
  EXPECT_EQ(yew_x86_normalize_output_shape(np, &in, &nd, dims), 0);
  EXPECT_EQ(dims[0], 5);
  EXPECT_EQ(yew_x86_normalize_output_shape(nullptr, &in, &nd, dims), 7);
  EXPECT_EQ(yew_x86_normalize_forward(nullptr, np, &f64in, buf, &f64in, buf), 2);
  yew_x86_normalize_param_destroy(np);
}

TEST(NormOps, BnExamples) {
  // One channel of twenty fives: zero variance, y = shift. Twenty elements: sixteen in one step
  // and four singly.
  const yew_x86_desc d = d4(101, 5, 4, 1, 1), c = d1(101, 1);
  std::vector<float> x(20, 5.0f), y(20), ws(2);
  const float scale = 3, shift = 0.25f;
  // The second field selects stored statistics. The batch record leaves it 0, which is why the
  // calls with it may pass null for stats.
  yew_x86_bn_param_t batch{1e-5f, 0, 0.9f, 0}, stored{1e-4f, 1, 0.9f, 0};
  EXPECT_EQ(yew_x86_bn_forward(nullptr, &batch, &d, x.data(), &c, &scale, &c, &shift, &d, y.data(), nullptr, ws.data()), 0);
  for (float v : y) EXPECT_EQ(v, 0.25f);
  x[19] = 25.0f;  // the last, singly summed, element counts
  EXPECT_EQ(yew_x86_bn_forward(nullptr, &batch, &d, x.data(), &c, &scale, &c, &shift, &d, y.data(), nullptr, ws.data()), 0);
  // The workspace starts with the channel mean: (19 x 5 + 25) / 20 = 6. Missing the last element
  // would show here.
  EXPECT_EQ(ws[0], 6.0f);
  // Mean 4 and variance 0, so epsilon alone forms the divisor: sqrt(1e-4) = 0.01 and y = 1 x 3 /
  // 0.01 + 0.25 = 300.25.
  const float stats[2] = {4.0f, 0.0f};
  EXPECT_EQ(yew_x86_bn_forward(nullptr, &stored, &d, x.data(), &c, &scale, &c, &shift, &d, y.data(), stats, ws.data()), 0);
  EXPECT_FLOAT_EQ(y[0], (5.0f - 4.0f) * 3.0f / sqrtf(1e-4f) + 0.25f);
}

TEST(NormOps, BatchNormExamples) {
  const yew_x86_desc d = d4(101, 2, 1, 1, 1), c = d1(101, 1);
  const float x[2] = {6.0f, 8.0f}, mean = 4, var = 8, a = 1, zero = 0;
  std::vector<float> ws(64);
  float factor = 2, y[2] = {kNaN, kNaN};
  yew_x86_batch_norm_param_t global{0.0f, 0.9f, 1};
  // Stored mean and variance are divided by the factor first: 4 / 2 = 2 and 8 / 2 = 4, so 6
  // becomes (6 - 2) / sqrt(4) = 2.
  EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, &global, &a, &d, x, &c, &mean, &c, &var, &c, &factor, &zero, &d, y, ws.data()), 0);
  EXPECT_EQ(y[0], 2.0f);
  // A factor of 0 must not divide. Mean and variance then count as 0, and with epsilon 0.25 the
  // result is 6 / sqrt(0.25) = 12.
  factor = 0;
  global.eps = 0.25f;
  EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, &global, &a, &d, x, &c, &mean, &c, &var, &c, &factor, &zero, &d, y, ws.data()), 0);
  EXPECT_EQ(y[0], 12.0f);
  // Batch statistics: mean 7, biased variance 1, corrected by (2 / 1 + 0.5); factor x 0.5 + 1.
  yew_x86_batch_norm_param_t batch{0.0f, 0.5f, 0};
  factor = 4;
  EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, &batch, &a, &d, x, &c, &mean, &c, &var, &c, &factor, &zero, &d, y, ws.data()), 0);
  EXPECT_FLOAT_EQ(y[0], -1.0f / sqrtf(2.5f));
  EXPECT_EQ(factor, 3.0f);
  const double dx[2] = {6, 8}, dmean = 4, dvar = 8, done = 1, dhalf = 0.5;
  double dfactor = 2, dy[2] = {10, 10};
  std::vector<double> dws(64);
  // Undoes the epsilon of 0.25 set above, which would otherwise change the next result.
  global.eps = 0;
  const yew_x86_desc dd = d4(111, 2, 1, 1, 1), dc = d1(111, 1);
  // The same normalised value in double, 2, plus the old output at beta 0.5: 2 + 0.5 x 10 = 7.
  EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, &global, &done, &dd, dx, &dc, &dmean, &dc, &dvar, &dc, &dfactor, &dhalf, &dd, dy, dws.data()), 0);
  EXPECT_EQ(dy[0], 2.0 + 5.0);
}

TEST(NormOps, LrnExamples) {
  // Two columns and three channels, so the values at column 0 across the channels are x[0], x[2]
  // and x[4]: 1, 3 and 5.
  const yew_x86_desc d = d4(101, 2, 1, 3, 1);
  const float x[6] = {1, 2, 3, 4, 5, 6}, a = 1, zero = 0;
  std::vector<float> w1(64), w2(64);
  float y[6];
  // Local size 1, beta 0.75 with alpha 1 and beta 0: the fast path, x / (k + x^2 + 0.0001)^0.75.
  yew_x86_lrn_param_t one{1, 1.0f, 0.75f, 1.0f, 0};
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &one, &a, &d, x, &zero, &d, y, w1.data(), w2.data()), 0);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(y[i], x[i] / powf(1.0f + x[i] * x[i] + 0.0001f, 0.75f), 1e-6f * x[i]) << i;
  // Local size 4: one channel before and two after; the edges sum only existing neighbours.
  yew_x86_lrn_param_t four{4, 4.0f, 1.0f, 1.0f, 0};
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &four, &a, &d, x, &zero, &d, y, w1.data(), w2.data()), 0);
  // Alpha is divided by the size, 4 / 4 = 1, so the divisor is k plus the plain sum of squares.
  // Channel 0 reaches channels 0-2 (1 + 9 + 25), channel 1 reaches all three as well, and channel
  // 2 reaches only channels 1 and 2 (9 + 25).
  EXPECT_FLOAT_EQ(y[0], 1.0f / (1.0f + (1 + 9 + 25)));
  EXPECT_FLOAT_EQ(y[2], 3.0f / (1.0f + (1 + 9 + 25)));
  EXPECT_FLOAT_EQ(y[4], 5.0f / (1.0f + (9 + 25)));
  // Within a channel k is ignored.
  yew_x86_lrn_param_t k1{3, 0.5f, 0.6f, 1.0f, 1}, k2{3, 0.5f, 0.6f, 2.0f, 1};
  float y1[6], y2[6];
  // The second workspace may be null here, in line with the size query, which returns 0 for region
  // 1.
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &k1, &a, &d, x, &zero, &d, y1, w1.data(), nullptr), 0);
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &k2, &a, &d, x, &zero, &d, y2, w1.data(), nullptr), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(y1[i], y2[i]);
  // An even window keeps the plane's size: rows and columns h - 1 .. h + 2 of a 4 x 4 window.
  yew_x86_lrn_param_t even{4, 16.0f, 1.0f, 0.0f, 1};
  const yew_x86_desc p = d4(101, 3, 1, 1, 1);
  const float ones[3] = {1, 1, 1};
  float out[3];
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, &even, &a, &p, ones, &zero, &p, out, w1.data(), nullptr), 0);
  // The constant term is 1 although the record's k is 0, giving 1 / (1 + 3). The sum is divided by
  // all 16 window positions, including those outside the plane.
  EXPECT_FLOAT_EQ(out[0], 1.0f / 4.0f);  // columns -1..2: three ones, 16 x 3 / 16 = 3
  EXPECT_FLOAT_EQ(out[2], 1.0f / 3.0f);  // columns 1..4: two ones
}

TEST(NormOps, NormalizeAllZeroImage) {
  const yew_x86_desc d = d4(101, 2, 1, 2, 2);
  // Four values per image. The first image is all zeros and must give zeros, not the NaN of 0 / 0.
  // The second holds 3 and 4 with norm 5, so y[4] = 3 / 5; an L1 norm would give 3 / 7.
  const float x[8] = {0, 0, 0, 0, 3, 0, 4, 0};
  float y[8];
  yew_x86_normalize_param_t l1{1.0f, 1};
  EXPECT_EQ(yew_x86_normalize_forward(nullptr, &l1, &d, x, &d, y), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], 0.0f);
  EXPECT_FLOAT_EQ(y[4], 0.6f);  // the L2 norm even with mode L1
}

/* Softmax, reduce, GetSum, MovingAvg */

TEST(SoftmaxStatus, ChecksSizesAndRefusals) {
  const yew_x86_desc in = d4(101, 1, 2, 3, 4), perm = d4(101, 2, 1, 3, 4), f64 = d4(111, 1, 2, 3, 4),
                     i32 = d4(31, 1, 2, 3, 4), u8 = d4(51, 1, 2, 3, 4);
  int ctx = 0;
  size_t bytes = 0;
  float buf[24] = {};
  const float one = 1, zero = 0;
  // The check and the forward differ: the check answers 7 for a bad algorithm or mode and the
  // forward 1. UINT8 passes the check but the forward refuses it with 2.
  expectRows({
      {"ok", yew_x86_softmax_check(1, 1, &in, &in), 0},
      {"algorithm 2", yew_x86_softmax_check(2, 1, &in, &in), 7},
      {"mode 2", yew_x86_softmax_check(1, 2, &in, &in), 7},
      {"types", yew_x86_softmax_check(1, 1, &in, &f64), 7},
      {"INT32", yew_x86_softmax_check(1, 1, &i32, &i32), 7},
      {"UINT8", yew_x86_softmax_check(0, 0, &u8, &u8), 0},
      {"dims", yew_x86_softmax_check(1, 1, &in, &perm), 7},
      {"NULL", yew_x86_softmax_check(1, 1, nullptr, &in), 7},
      {"workspace dims", yew_x86_softmax_workspace_size(&ctx, 1, 1, &in, &perm, &bytes), 7},
      {"forward algorithm 2", yew_x86_softmax_forward(nullptr, 2, 1, &one, &in, buf, &zero, &in, buf, buf), 1},
      {"forward mode 2", yew_x86_softmax_forward(nullptr, 1, 2, &one, &in, buf, &zero, &in, buf, buf), 1},
      {"forward UINT8", yew_x86_softmax_forward(nullptr, 1, 1, &one, &u8, buf, &zero, &u8, buf, buf), 2},
      {"backward mode 2", yew_x86_softmax_backward(nullptr, 1, 2, &one, &in, buf, &in, buf, nullptr, &zero, &in, buf), 1},
      {"backward INT32", yew_x86_softmax_backward(nullptr, 1, 1, &one, &i32, buf, &i32, buf, nullptr, &zero, &i32, buf), 2},
  });
  EXPECT_EQ(yew_x86_softmax_workspace_size(&ctx, 1, 1, &in, &in, &bytes), 0);
  // 24 elements x 2 floats x 4 bytes.
  EXPECT_EQ(bytes, 192u);
}

TEST(SoftmaxOps, StableAgainstFastOnLargeValues) {
  const yew_x86_desc d = d4(101, 1, 1, 3, 1);
  const float one = 1, zero = 0;
  // Adding a constant to all inputs leaves softmax unchanged, so both bases share the expected
  // values: 1 / (1 + e + e^2) = 0.0900 for the first. With one image and a 1 x 1 plane, both modes
  // also normalise the same three values.
  for (float base : {1.0f, 1000.0f}) {
    const float x[3] = {base, base + 1, base + 2};
    float ws[6], y[3];
    for (int mode : {0, 1}) {
      ASSERT_EQ(yew_x86_softmax_forward(nullptr, 1, mode, &one, &d, x, &zero, &d, y, ws), 0);
      EXPECT_NEAR(y[0], 0.0900306f, 1e-6f);
      EXPECT_NEAR(y[2], 0.6652410f, 1e-6f);
      EXPECT_EQ(x[0], base);  // the input is never overwritten
      ASSERT_EQ(yew_x86_softmax_forward(nullptr, 0, mode, &one, &d, x, &zero, &d, y, ws), 0);
      // At base 1000, algorithm 0 is checked for NaN in mode 1 only; its mode 0 result is not
      // tested.
      if (base == 1.0f) {
        EXPECT_NEAR(y[1], 0.2447285f, 1e-6f);
      } else if (mode == 1) {
        EXPECT_TRUE(std::isnan(y[0]));  // e^1000 overflows
      }
    }
  }
}

TEST(ReduceOps, StatusesShapeAndMeans) {
  const yew_x86_desc in = d4(101, 4, 3, 2, 1), f64 = d4(111, 4, 3, 2, 1), flat = d1(101, 24);
  int ctx = 0;
  // Another split between entry points: mode 1 is refused with 7 by the check and with 2 by
  // prepare. The FLOAT64 forward passes null data, so the type must be refused before any access.
  expectRows({
      {"check ok", yew_x86_reduce_check(1, 0, &in, &in), 0},
      {"check mode 1", yew_x86_reduce_check(1, 1, &in, &in), 7},
      {"check axis 4", yew_x86_reduce_check(4, 0, &in, &in), 7},
      {"check FLOAT64", yew_x86_reduce_check(1, 0, &f64, &f64), 7},
      {"check 1-D", yew_x86_reduce_check(0, 0, &flat, &flat), 7},
      {"prepare mode 1", yew_x86_reduce_prepare(&ctx, 1, 1, &in, &in), 2},
      {"prepare NULL", yew_x86_reduce_prepare(nullptr, 1, 0, &in, &in), 7},
      {"prepare ok", yew_x86_reduce_prepare(&ctx, 1, 0, &in, &in), 0},
      {"forward FLOAT64", yew_x86_reduce_forward(nullptr, 1, 0, &f64, nullptr, &f64, nullptr), 2},
  });
  int64_t nd = 0, dims[4];
  // Axes count from the innermost, so axis 1 is the height: 3 becomes 1 and the other dimensions
  // stay.
  EXPECT_EQ(yew_x86_reduce_output_shape(1, &in, &nd, dims), 0);
  EXPECT_EQ(dims[0], 4);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(dims[2], 2);
  EXPECT_EQ(dims[3], 1);
  EXPECT_EQ(yew_x86_reduce_output_shape(4, &in, &nd, dims), 7);
  float x[24];
  for (int i = 0; i < 24; ++i) x[i] = static_cast<float>(i * i % 17);
  float y[8];
  EXPECT_EQ(yew_x86_reduce_forward(nullptr, 1, 0, &in, x, &in, y), 0);
  for (int c = 0; c < 2; ++c)
    for (int w = 0; w < 4; ++w) {
      // Width 4 makes rows 4 apart and channels 12 apart. The comparison is exact, so the expected
      // value copies the operator's arithmetic: rows added top to bottom, then multiplied by a
      // rounded 1/3.
      const float want = (x[c * 12 + w] + x[c * 12 + 4 + w] + x[c * 12 + 8 + w]) * (1.0f / 3.0f);
      EXPECT_EQ(y[c * 4 + w], want) << c << " " << w;
    }
  EXPECT_EQ(yew_x86_reduce_forward(nullptr, 0, 0, &in, x, &in, y), 0);
  EXPECT_EQ(y[0], (x[0] + x[1] + x[2] + x[3]) / 4.0f);
  // Seven contiguous values: one four-lane step added (0 + 2) + (1 + 3), then three singly.
  const yew_x86_desc seven = d4(101, 7, 1, 1, 1);
  // Chosen so that the order of addition shows. Lane-wise, 1e8 and -1e8 cancel and 1 + 1 survives,
  // giving 2 + 1 = 3 before the division. Added left to right, the first 1 is lost, because floats
  // near 1e8 are 8 apart, and the total would be 2.
  const float v[7] = {1e8f, 1.0f, -1e8f, 1.0f, 0.5f, 0.25f, 0.25f};
  float m = 0;
  EXPECT_EQ(yew_x86_reduce_forward(nullptr, 0, 0, &seven, v, &seven, &m), 0);
  EXPECT_EQ(m, (((1e8f + -1e8f) + (1.0f + 1.0f)) + 0.5f + 0.25f + 0.25f) / 7.0f);
  // Strided with five positions: one group of four and one single.
  const yew_x86_desc strided = d4(101, 5, 3, 1, 1);
  float s[15], out[5];
  for (int i = 0; i < 15; ++i) s[i] = static_cast<float>(i);
  EXPECT_EQ(yew_x86_reduce_forward(nullptr, 1, 0, &strided, s, &strided, out), 0);
  // Position 4 is the leftover single and is divided by 3, whereas position 1 lies in the group of
  // four and is multiplied by 1/3. The two can differ in the last bit, so each expectation must
  // keep its own form.
  EXPECT_EQ(out[4], (4.0f + 9.0f + 14.0f) / 3.0f);
  EXPECT_EQ(out[1], (1.0f + 6.0f + 11.0f) * (1.0f / 3.0f));
}

TEST(GetSumOps, ClampedRowSums) {
  const yew_x86_desc d = d2(101, 2, 2), f16 = d2(91, 2, 2), dd = d2(111, 2, 1);
  const float x[4] = {0.2f, 0.3f, 0.5f, 0.7f}, one = 1, zero = 0;
  // One output per row, so two values suffice even though the call passes the 2 x 2 descriptor for
  // the output as well.
  float y[2] = {kNaN, kNaN};
  EXPECT_EQ(yew_x86_get_sum_forward(nullptr, &one, &d, x, &zero, &d, y), 0);
  // The first row sums to 0.5 and comes out as 0, while the second, 1.2, passes unchanged: a small
  // sum is cut to 0, not raised to a bound.
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_FLOAT_EQ(y[1], 1.2f);
  EXPECT_EQ(yew_x86_get_sum_forward(nullptr, &one, &f16, x, &zero, &f16, y), 2);
  const double dx[2] = {0.5, 0.75}, done = 2, dzero = 0;
  double dy = 0;
  EXPECT_EQ(yew_x86_get_sum_forward(nullptr, &done, &dd, dx, &dzero, &dd, &dy), 0);
  // (0.5 + 0.75) x 2 = 2.5, with alpha and beta as doubles to match the tensor type.
  EXPECT_EQ(dy, 2.5);
  int ctx = 0;
  EXPECT_EQ(yew_x86_get_sum_prepare(&ctx, &d, nullptr), 7);
}

TEST(MovingAvgOps, RecordAndShape) {
  yew_x86_moving_avg_param *p = nullptr;
  ASSERT_EQ(yew_x86_moving_avg_param_create(&p), 0);
  // create must zero the factor, which is read here before any set.
  EXPECT_EQ(p->factor, 0.0f);
  EXPECT_EQ(yew_x86_moving_avg_param_set(p, 0.5f), 0);
  const yew_x86_desc a = d4(91, 2, 2, 2, 1), b = d4(101, 2, 2, 2, 1), i32 = d4(31, 2, 2, 2, 1);
  // FLOAT16 is accepted when input and output agree. The next line pairs it with FLOAT32, so the
  // equality of the types is tested apart from the types themselves.
  EXPECT_EQ(yew_x86_moving_avg_check(p, &a, &a), 0);
  EXPECT_EQ(yew_x86_moving_avg_check(p, &a, &b), 7);
  EXPECT_EQ(yew_x86_moving_avg_check(p, &i32, &i32), 7);
  int64_t nd = 0;
  EXPECT_EQ(yew_x86_moving_avg_output_shape(p, &a, &nd, nullptr), 0);
  EXPECT_EQ(nd, 4);
  EXPECT_EQ(yew_x86_moving_avg_output_shape(nullptr, &a, &nd, nullptr), 7);
  EXPECT_EQ(yew_x86_moving_avg_param_create(nullptr), 7);
  EXPECT_EQ(yew_x86_moving_avg_param_destroy(p), 0);
  // Unlike free, destroy reports null as a refusal, so clean-up code that checks statuses has to
  // skip null records.
  EXPECT_EQ(yew_x86_moving_avg_param_destroy(nullptr), 7);
}

}  // namespace elementwise_ops_status_test
