// GRU against torch.nn.GRU; the sequence LSTM against torch's LSTM cell (gates reordered, no
// recurrent bias) and the GRNN against a numpy model, with restart markers and the static
// input; their gradient entries against torch autograd in float64.
#include <vector>

#include "matrix_test_support.h"
#include "x86_test_support.h"

namespace recurrent_test {

using matrix_test::desc;
using matrix_test::reference;

using yew_x86_test::kF32;
using yew_x86_test::kF64;

// A reference case holds T, B, I, H, D and an initial-state flag in its head. Arrays 0 and 1 are X
// and H0, the next 4 * D are the weights, and the expected Y and Yh follow. With give_yh false,
// the Yh descriptor and its data are both null in each call.
void gruCase(const matrix_test::RefCase &c, bool give_yh) {
  const int64_t T = c.head[0], B = c.head[1], I = c.head[2], H = c.head[3], D = c.head[4];
  const bool has_h0 = c.head[5] != 0;
  const auto x = desc(kF32, {I, 1, B, T}), h0 = desc(kF32, {H, B, D}), y = desc(kF32, {H, D, B, T}),
             yh = desc(kF32, {H, B, D});
  const auto w = desc(kF32, {I, 3 * H}), r = desc(kF32, {H, 3 * H}), bias = desc(kF32, {3 * H});
  // Four tensors per direction, in the order w, r and two biases. The forward call below indexes
  // weights[0] to weights[7], so the list must reach eight entries even when D is 1.
  std::vector<std::vector<float>> weights;
  for (size_t i = 2; i < 2 + 4 * size_t(D); ++i) weights.push_back(c.as<float>(i));
  if (D == 1)  // the reverse tensors are passed, unread, for one direction
    for (int i = 0; i < 4; ++i) weights.push_back({});
  const std::vector<float> X = c.as<float>(0), H0 = c.as<float>(1);
  ASSERT_EQ(yew_x86_gru_check(H, D == 2, &x, has_h0 ? &h0 : nullptr, &y, give_yh ? &yh : nullptr,
                              &w, &r, &bias, &bias, &w, &r, &bias, &bias),
            0);
  yew_x86_context ctx{1};
  uint64_t bytes = 0;
  ASSERT_EQ(
      yew_x86_gru_workspace_size(&ctx, H, D == 2, &x, nullptr, &y, give_yh ? &yh : nullptr, &bytes),
      0);
  // The workspace has exactly the reported size, so the forward gets no slack if the size query
  // reports too little.
  yew_x86_test::GuardedBuffer<char> ws(bytes);
  yew_x86_test::GuardedBuffer<float> Y(T * B * D * H), Yh(D * B * H);
  // The h0 descriptor is passed even without an initial state. Here the null data pointer alone
  // says that the state is absent, while the check above was given a null descriptor.
  ASSERT_EQ(
      yew_x86_gru_forward(&ctx, H, D == 2, &x, X.data(), &h0, has_h0 ? H0.data() : nullptr, &y,
                          Y.data(), give_yh ? &yh : nullptr, give_yh ? Yh.data() : nullptr, &w,
                          weights[0].data(), &r, weights[1].data(), &bias, weights[2].data(), &bias,
                          weights[3].data(), &w, weights[4].data(), &r, weights[5].data(), &bias,
                          weights[6].data(), &bias, weights[7].data(), ws.data()),
      0);
  // The expected outputs come after the weights: index 6 for one direction (2 + 4) and index 10
  // for two.
  matrix_test::expectNear(Y.data(), c.arrays[2 + 4 * D], 1e-5, 1, "Y");
  if (give_yh) matrix_test::expectNear(Yh.data(), c.arrays[3 + 4 * D], 1e-5, 1, "Yh");
}

TEST(Gru, MatchesTorchInEveryDirectionAndInitialState) {
  for (const auto &c : reference("gru")) {
    SCOPED_TRACE(matrix_test::headName(c));
    gruCase(c, true);
    if (c.head[0] == 7) gruCase(c, false);  // the state in the workspace instead of Yh
    // A fatal failure inside gruCase returns from that helper only, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
}

// One unit, all weights 0, h0 = 1: r = z = 0.5 and n = 0, so the state halves each step.
TEST(Gru, HandWorkedUnit) {
  // With h' = z * h + (1 - z) * n, the state goes 1, 0.5, 0.25. The zero weights cancel X, so its
  // values do not affect the result.
  const auto x = desc(kF32, {1, 1, 1, 2}), y = desc(kF32, {1, 1, 1, 2}), yh = desc(kF32, {1, 1, 1});
  const auto w = desc(kF32, {1, 3}), b = desc(kF32, {3});
  const float zeros[3] = {}, X[2] = {0.7f, -0.2f}, h0[1] = {1.0f};
  float Y[2] = {}, Yh[1] = {};
  std::vector<char> ws(1 << 23);
  // With I = H = 1 the descriptors coincide, so w also describes the recurrent weights and yh also
  // describes h0. The reverse-direction data pointers may be null because one direction is
  // requested.
  ASSERT_EQ(yew_x86_gru_forward(nullptr, 1, 0, &x, X, &yh, h0, &y, Y, &yh, Yh, &w, zeros, &w, zeros,
                                &b, zeros, &b, zeros, &w, nullptr, &w, nullptr, &b, nullptr, &b,
                                nullptr, ws.data()),
            0);
  EXPECT_FLOAT_EQ(Y[0], 0.5f);
  EXPECT_FLOAT_EQ(Y[1], 0.25f);
  EXPECT_FLOAT_EQ(Yh[0], 0.25f);
}

// With T = 0 the initial state is not copied to Yh either: h0 holds 1 and Yh must keep its -3
// fill.
TEST(Gru, ZeroStepsWritesNothing) {
  const int64_t H = 2, B = 1, I = 2;
  const auto x = desc(kF32, {I, 1, B, 0}), y = desc(kF32, {H, 1, B, 0}), yh = desc(kF32, {H, B, 1});
  const auto w = desc(kF32, {I, 3 * H}), r = desc(kF32, {H, 3 * H}), b = desc(kF32, {3 * H});
  std::vector<float> h0(B * H, 1.0f), Yh(B * H, -3.0f), W(3 * H * I), ws(1 << 20);
  ASSERT_EQ(yew_x86_gru_forward(nullptr, H, 0, &x, W.data(), &yh, h0.data(), &y, W.data(), &yh,
                                Yh.data(), &w, W.data(), &r, W.data(), &b, W.data(), &b, W.data(),
                                &w, nullptr, &r, nullptr, &b, nullptr, &b, nullptr, ws.data()),
            0);
  for (float v : Yh) EXPECT_EQ(v, -3.0f);
}

// The sequence families' tensors of one reference case, in the element type T.
template <class T>
struct SeqCase {
  int64_t Ts, N, I, H;
  bool has_cont, has_s;
  std::vector<T> X, cont, S, Whc, b, Wxc, Ws, dY;
  // Arrays 0 to 7 are the inputs in this order. Array 8 is the expected Y and arrays 9 to 14 are
  // the expected gradients, which seqCase reads from the case directly.
  explicit SeqCase(const matrix_test::RefCase &c)
      : Ts(c.head[0]),
        N(c.head[1]),
        I(c.head[2]),
        H(c.head[3]),
        has_cont(c.head[4] != 0),
        has_s(c.head[5] != 0),
        X(c.as<T>(0)),
        cont(c.as<T>(1)),
        S(c.as<T>(2)),
        Whc(c.as<T>(3)),
        b(c.as<T>(4)),
        Wxc(c.as<T>(5)),
        Ws(c.as<T>(6)),
        dY(c.as<T>(7)) {}
};

using ForwardFn = decltype(&yew_x86_sllstm_forward);
using BackwardFn = decltype(&yew_x86_sllstm_backward);
using CheckFn = decltype(&yew_x86_sllstm_check);
using SizeFn = decltype(&yew_x86_sllstm_workspace_size);

// The pointer types are taken from the sllstm functions, so a family fits in the table only if its
// functions have the same signatures. The name is also the key under which its reference cases are
// loaded.
struct Family {
  const char *name;
  // Number of H-wide blocks in the weights and the bias: H = 3 gives G = 12 for four gates and 9
  // for three.
  int gates;
  CheckFn check;
  SizeFn size;
  ForwardFn forward;
  BackwardFn backward;
  // True if backward adds to the caller's dX, false if it overwrites it. The last loop of seqCase
  // depends on this.
  bool dx_accumulates;
};

const Family kFamilies[] = {
    {"sllstm", 4, yew_x86_sllstm_check, yew_x86_sllstm_workspace_size, yew_x86_sllstm_forward,
     yew_x86_sllstm_backward, false},
    {"slgrnn", 3, yew_x86_slgrnn_check, yew_x86_slgrnn_workspace_size, yew_x86_slgrnn_forward,
     yew_x86_slgrnn_backward, true},
};

// Runs forward, compares Y, runs backward, compares the gradients, then repeats both passes with
// another starting dX. Backward gets the workspace and the Y that forward filled, so nothing may
// reuse them in between.
template <class T>
void seqCase(const Family &f, const matrix_test::RefCase &c, double tol) {
  SeqCase<T> q(c);
  const int type = sizeof(T) == 8 ? kF64 : kF32;
  const int64_t G = f.gates * q.H;
  const auto x = desc(type, {1, q.I, q.N, q.Ts}), cont = desc(type, {q.N, q.Ts}),
             s = desc(type, {q.I, q.N}), y = desc(type, {1, q.H, q.N, q.Ts}),
             whc = desc(type, {q.H, G}), b = desc(type, {G}), wxc = desc(type, {q.I, G});
  // The restart markers and the static input are optional. When one is absent, its descriptor and
  // its data are both null.
  const auto *cont_d = q.has_cont ? &cont : nullptr;
  const auto *s_d = q.has_s ? &s : nullptr;
  ASSERT_EQ(f.check(q.H, &x, cont_d, s_d, &y, &whc, &b, &wxc, q.has_s ? &wxc : nullptr), 0);
  yew_x86_context ctx{1};
  uint64_t bytes = 0;
  ASSERT_EQ(f.size(&ctx, &x, nullptr, nullptr, &y, &bytes), 0);
  yew_x86_test::GuardedBuffer<char> ws(bytes);
  yew_x86_test::GuardedBuffer<T> Y(q.Ts * q.N * q.H);
  const T *cont_p = q.has_cont ? q.cont.data() : nullptr;
  const T *s_p = q.has_s ? q.S.data() : nullptr;
  const T *ws_p = q.has_s ? q.Ws.data() : nullptr;
  ASSERT_EQ(f.forward(&ctx, &x, q.X.data(), cont_d, cont_p, s_d, s_p, &whc, q.Whc.data(), &b,
                      q.b.data(), &wxc, q.Wxc.data(), &wxc, ws_p, &y, Y.data(), ws.data()),
            0);
  matrix_test::expectNear(Y.data(), c.arrays[8], tol, 1, "Y");
  if (testing::Test::HasFatalFailure()) return;

  // dX starts at 0, which gives the same result for a family that adds and one that overwrites.
  // The other gradients start at 5, so they match the reference only if backward overwrites them.
  std::vector<T> dX(q.X.size(), T(0)), dS(q.S.size(), T(5)), dWhc(q.Whc.size(), T(5)),
      db(q.b.size(), T(5)), dWxc(q.Wxc.size(), T(5)), dWs(q.Ws.size(), T(5));
  // Backward gets a copy, refilled from q.dY before the second pass, so no change made to it
  // carries over.
  std::vector<T> dY = q.dY;
  ASSERT_EQ(f.backward(&ctx, &x, q.X.data(), dX.data(), cont_d, cont_p, s_d, s_p,
                       q.has_s ? dS.data() : nullptr, &y, Y.data(), dY.data(), &whc, q.Whc.data(),
                       dWhc.data(), &b, q.b.data(), db.data(), &wxc, q.Wxc.data(), dWxc.data(),
                       &wxc, ws_p, q.has_s ? dWs.data() : nullptr, ws.data()),
            0);
  matrix_test::expectNear(dX.data(), c.arrays[9], tol, 1, "dX");
  if (q.has_s) {
    matrix_test::expectNear(dS.data(), c.arrays[10], tol, 1, "dS");
    matrix_test::expectNear(dWs.data(), c.arrays[14], tol, 1, "dW_s");
  }
  matrix_test::expectNear(dWhc.data(), c.arrays[11], tol, 1, "dW_hc");
  matrix_test::expectNear(db.data(), c.arrays[12], tol, 1, "db");
  matrix_test::expectNear(dWxc.data(), c.arrays[13], tol, 1, "dW_xc");
  ASSERT_TRUE(ws.canariesIntact());

  // dX: the LSTM overwrites it, the GRNN adds to it. (The GRNN gradient overwrites the
  // forward's recurrent projections: a second gradient pass needs a fresh forward.)
  std::vector<T> dX2(q.X.size(), T(1));
  dY = q.dY;
  ASSERT_EQ(f.forward(&ctx, &x, q.X.data(), cont_d, cont_p, s_d, s_p, &whc, q.Whc.data(), &b,
                      q.b.data(), &wxc, q.Wxc.data(), &wxc, ws_p, &y, Y.data(), ws.data()),
            0);
  // The static gradients are null here even when the static input is present, so backward must
  // accept that its caller does not want them.
  ASSERT_EQ(f.backward(&ctx, &x, q.X.data(), dX2.data(), cont_d, cont_p, s_d, s_p, nullptr, &y,
                       Y.data(), dY.data(), &whc, q.Whc.data(), dWhc.data(), &b, q.b.data(),
                       db.data(), &wxc, q.Wxc.data(), dWxc.data(), &wxc, ws_p, nullptr, ws.data()),
            0);
  // dX2 started at 1: where dX is 0.25, the LSTM must give 0.25 again and the GRNN 1.25.
  for (size_t i = 0; i < dX2.size(); ++i)
    ASSERT_NEAR(dX2[i], dX[i] + (f.dx_accumulates ? T(1) : T(0)), tol * 10);
}

// Each case runs in both precisions against the same reference arrays, with a tolerance to suit
// the type.
TEST(SequenceRecurrent, ForwardAndBackwardMatchTorch) {
  for (const Family &f : kFamilies)
    for (const auto &c : reference(f.name)) {
      SCOPED_TRACE(std::string(f.name) + " " + matrix_test::headName(c));
      seqCase<double>(f, c, 1e-10);
      seqCase<float>(f, c, 2e-5);
      if (HasFatalFailure()) return;
    }
}

// The one-unit cases worked by hand: the LSTM with b = (0, 0, 0, 1) and the GRNN with
// b = (0, 0, 1) over two steps.
TEST(SequenceRecurrent, HandWorkedUnits) {
  const auto x1 = desc(kF32, {1, 1, 1, 1}), y1 = desc(kF32, {1, 1, 1, 1});
  const auto x2 = desc(kF32, {1, 1, 1, 2}), y2 = desc(kF32, {1, 1, 1, 2});
  const auto w4 = desc(kF32, {1, 4}), b4 = desc(kF32, {4}), w3 = desc(kF32, {1, 3}),
             b3 = desc(kF32, {3});
  std::vector<char> ws(1 << 23);
  // Zero weights remove the input and the recurrence through them, leaving the biases: a bias of 0
  // gives a gate of 0.5, and the last bias of 1 gives a candidate of tanh(1) = 0.7616.
  const float zeros[4] = {}, lstm_b[4] = {0, 0, 0, 1}, grnn_b[3] = {0, 0, 1}, X[2] = {0.3f, -2};
  float Y[2] = {};
  ASSERT_EQ(yew_x86_sllstm_forward(nullptr, &x1, X, nullptr, nullptr, nullptr, nullptr, &w4, zeros,
                                   &b4, lstm_b, &w4, zeros, nullptr, nullptr, &y1, Y, ws.data()),
            0);
  // The cell starts empty, so c = 0.5 * 0.7616 = 0.3808 and the output is 0.5 * tanh(0.3808),
  // about 0.1817.
  const float c = 0.5f * std::tanh(1.0f);
  EXPECT_NEAR(Y[0], std::tanh(c) * 0.5f, 1e-6);
  ASSERT_EQ(yew_x86_slgrnn_forward(nullptr, &x2, X, nullptr, nullptr, nullptr, nullptr, &w3, zeros,
                                   &b3, grnn_b, &w3, zeros, nullptr, nullptr, &y2, Y, ws.data()),
            0);
  // The first step has no history and gives 0.3808. The second keeps half of that and adds 0.3808
  // again, giving about 0.5712.
  const float y0 = 0.5f * std::tanh(1.0f);
  EXPECT_NEAR(Y[0], y0, 1e-6);
  EXPECT_NEAR(Y[1], 0.5f * y0 + 0.5f * std::tanh(1.0f), 1e-6);
}

}  // namespace recurrent_test
