// lstm against torch.nn.LSTM (gate blocks mapped from i, o, f, c̃ to torch's i, f, g, o; both
// directions; per-sample lengths through packed sequences) and against a numpy model of its
// steps for what torch has no form of: relu activations, lengths of 0 and of 2.005, the ignored
// clip, saturated gates, fewer outputs. Then the refusals, lengths among them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sampling_cases.h"

namespace {

using namespace loom_default_test;

// Checks the operator in three ways: many small graphs against Python references, one graph
// against properties of its own outputs, and a list of inputs and settings that must be refused. A
// Shape drives the first: inputs_of makes the tensors, lstm the operator and args the matching
// arguments of a Python call. The two reference functions here return Y as [T, D, N, H], then Y_h
// and Y_c, cut to the number of outputs asked for. Both count a step t as running while the length
// minus 0.01 is above t.
const char kHelpers[] = R"(
import torch
def steps(L, T):
    return [sum(1 for t in range(T) if float(l) - 0.01 > t) for l in L]
def torch_lstm(x, w, r, b, L, direction, outs):
    T, N, I = x.shape
    H = r.shape[2]
    perm = np.concatenate([np.arange(0, H), np.arange(2 * H, 4 * H), np.arange(H, 2 * H)])
    slots = {1: [0], 2: [1], 3: [0, 1]}[direction]
    m = torch.nn.LSTM(I, H, bidirectional=direction != 1).double()
    with torch.no_grad():
        for d, slot in enumerate(slots):
            s = '_l0' + ('_reverse' if slot else '')
            bias = b[d] if b is not None else np.zeros(8 * H)
            getattr(m, 'weight_ih' + s).copy_(torch.from_numpy(w[d][perm]))
            getattr(m, 'weight_hh' + s).copy_(torch.from_numpy(r[d][perm]))
            getattr(m, 'bias_ih' + s).copy_(torch.from_numpy(bias[:4 * H][perm]))
            getattr(m, 'bias_hh' + s).copy_(torch.from_numpy(bias[4 * H:][perm]))
        n = steps(L, T) if L is not None else [T] * N
        packed = torch.nn.utils.rnn.pack_padded_sequence(torch.from_numpy(x), n, enforce_sorted=False)
        y, (hn, cn) = m(packed)
        y, _ = torch.nn.utils.rnn.pad_packed_sequence(y, total_length=T)
    y = y.numpy().reshape(T, N, -1, H)[:, :, slots].transpose(0, 2, 1, 3).copy()
    if direction != 2:
        for j in range(N):
            y[n[j]:, 0, j] = y[n[j] - 1, 0, j]
    return [y, hn.numpy()[slots], cn.numpy()[slots]][:outs]
acts = {1: lambda v: np.maximum(v, 0), 2: np.tanh, 3: lambda v: 1 / (1 + np.exp(-v))}
def model(x, w, r, b, L, direction, outs, modes=(3, 2, 2)):
    T, N, I = x.shape
    H = r.shape[2]
    D = 2 if direction == 3 else 1
    f, g, h = (acts[k] for k in modes)
    b = b if b is not None else np.zeros((D, 8 * H))
    L = L if L is not None else np.full(N, T)
    Y, Yh, Yc = np.zeros((T, D, N, H)), np.zeros((D, N, H)), np.zeros((D, N, H))
    def run(d, ts, reverse):
        C = np.zeros((N, H))
        for k, t in enumerate(ts):
            hp = Y[ts[k - 1], d] if k else np.zeros((N, H))
            def gate(blk, fn):
                s = slice(blk * H, (blk + 1) * H)
                return fn(x[t] @ w[d, s].T + hp @ r[d, s].T + b[d, s] + b[d, 4 * H:][s])
            i, o, fg, c = gate(0, f), gate(1, f), gate(2, f), gate(3, g)
            on = (L - 0.01 > t)[:, None]
            C = np.where(on, i * c + fg * C, C)
            Y[t, d] = np.where(on, h(C) * o, 0 if reverse else hp)
        return C
    if direction in (1, 3):
        Yc[0] = run(0, list(range(T)), False)
        Yh[0] = Y[T - 1, 0]
    if direction in (2, 3):
        d = D - 1
        Yc[d] = run(d, list(reversed(range(T))), True)
        Yh[d] = Y[0, d]
    return [Y, Yh, Yc][:outs]
)";

// inputs_of, lstm and args each test whether lengths is empty, and they must agree: otherwise the
// operator would name inputs the graph lacks, or the Python call would read a missing a[3] or
// a[4].
struct Shape {
  uint32_t T, N, I, H;
  // 1 is forward, 2 is reverse and 3 is both; just 3 doubles the leading extent of w, r and b.
  int direction;
  floats lengths;  // empty: three inputs (no biases, no lengths)
  // How many of y, yh and yc to ask for, counted from the front. It comes last so that most
  // initialisers can leave it out.
  int outputs = 3;
};

// The scale widens the ranges of w and r alone. With 400 the weights are drawn from -240 to 240,
// while x and the biases keep their ranges, which pushes the gate sums far into saturation.
std::vector<case_input> inputs_of(const Shape &s, float scale = 1) {
  const uint32_t D = s.direction == 3 ? 2 : 1;
  std::vector<case_input> in = {{"x", {s.T, s.N, s.I}},
                                {"w", {D, 4 * s.H, s.I}, -0.6f * scale, 0.6f * scale},
                                {"r", {D, 4 * s.H, s.H}, -0.6f * scale, 0.6f * scale}};
  if (!s.lengths.empty()) {
    // The first 4 * H values are the biases of the input weights and the last 4 * H those of the
    // recurrent weights; the Python helpers split them at the same place.
    in.push_back({"b", {D, 8 * s.H}, -0.5f, 0.5f});
    in.push_back({"l", {s.N}, 0, 0, s.lengths});
  }
  return in;
}

// Settings 1, 2 and 15 carry the hidden size, the direction and the number of outputs; more is
// appended after them. s.outputs must lie in 0..3, because it is used as the end of a range within
// outs.
op_desc lstm(const Shape &s, std::vector<std::string> more = {}) {
  std::vector<std::string> names = {"x", "w", "r"};
  if (!s.lengths.empty()) names.insert(names.end(), {"b", "l"});
  const std::vector<std::string> outs = {"y", "yh", "yc"};
  std::vector<std::string> settings = {setting_i32(1, int(s.H)), setting_i32(2, s.direction),
                                       setting_i32(15, s.outputs)};
  settings.insert(settings.end(), more.begin(), more.end());
  return {"0x136", names, std::vector<std::string>(outs.begin(), outs.begin() + s.outputs),
          settings};
}

// Gives the arguments without parentheses, such as "a[0], a[1], a[2], a[3], a[4], 3, 3", so that a
// caller can still add the activation codes. None in place of b and L makes the helpers use zero
// biases and the full T.
std::string args(const Shape &s) {
  const bool full = !s.lengths.empty();
  return std::string("a[0], a[1], a[2], ") + (full ? "a[3], a[4], " : "None, None, ") +
         std::to_string(s.direction) + ", " + std::to_string(s.outputs);
}

TEST(DefaultLstm, AgainstTorchAndTheModel) {
  // Lengths here are 1 or more, because packed sequences do not accept 0 and torch_lstm reads step
  // n - 1 to fill the steps after the end. The length 2.005 gives 2 steps: 1.995 is above 1 but
  // not above 2. {6, 3, 1, 5} is unsorted on purpose of the packing option enforce_sorted=False.
  // The row without lengths also covers missing biases.
  const Shape torch_shapes[] = {
      {5, 3, 4, 6, 1, {5, 5, 5}},
      {4, 2, 3, 5, 2, {4, 2}},
      {6, 4, 7, 9, 3, {6, 3, 1, 5}},
      {3, 2, 10, 8, 3, {}},
      {4, 3, 16, 17, 1, {2.005f, 4, 3}},
      {7, 1, 9, 16, 2, {7}},
      {1, 2, 1, 1, 3, {1, 1}},
  };
  std::vector<sampling_case> cases;
  for (const Shape &s : torch_shapes)
    cases.push_back({"torch T " + std::to_string(s.T) + " N " + std::to_string(s.N) + " I " +
                         std::to_string(s.I) + " H " + std::to_string(s.H) + " direction " +
                         std::to_string(s.direction),
                     inputs_of(s), lstm(s), "torch_lstm(" + args(s) + ")"});
  // Activation codes f, g, h: settings 6, 7, 8.
  auto modes = [](int f, int g, int h) {
    return std::vector<std::string>{setting_i32(6, f), setting_i32(7, g), setting_i32(8, h)};
  };
  // Starts with a comma because it follows args. Cases that leave it out use the model's default
  // (3, 2, 2), that is sigmoid, tanh, tanh, and pass no settings 6 to 8 to the operator either.
  auto modes_py = [](int f, int g, int h) {
    return ", (" + std::to_string(f) + ", " + std::to_string(g) + ", " + std::to_string(h) + ")";
  };
  const Shape relu_h{4, 3, 5, 6, 3, {4, 2, 3}}, relu_g{3, 2, 4, 9, 1, {3, 1}};
  // In edges the sample of length 0 has no running step, so its outputs stay at the zero start
  // state; the other two stop halfway and at the very end.
  const Shape relu_all{3, 2, 3, 4, 2, {3, 3}}, edges{4, 3, 3, 5, 3, {0, 2, 4}};
  const Shape clipped{4, 2, 3, 4, 3, {4, 3}}, saturated{3, 2, 6, 5, 3, {3, 2}};
  const Shape one_output{4, 2, 3, 4, 3, {4, 1}, 1}, two_outputs{4, 2, 3, 4, 2, {3, 4}, 2};
  cases.push_back({"relu h", inputs_of(relu_h), lstm(relu_h, modes(3, 2, 1)),
                   "model(" + args(relu_h) + modes_py(3, 2, 1) + ")"});
  cases.push_back({"relu g", inputs_of(relu_g), lstm(relu_g, modes(3, 1, 2)),
                   "model(" + args(relu_g) + modes_py(3, 1, 2) + ")"});
  cases.push_back({"relu everywhere", inputs_of(relu_all), lstm(relu_all, modes(1, 1, 1)),
                   "model(" + args(relu_all) + modes_py(1, 1, 1) + ")"});
  cases.push_back({"lengths 0, 2 and 4 of 4", inputs_of(edges), lstm(edges),
                   "model(" + args(edges) + ")"});
  // Setting 4 is given without setting 5, and the reference is the plain model, so a limit of 0.01
  // that took effect would show as a difference. Refusals covers the pair 4 and 5 together.
  cases.push_back({"clip without clip_exist changes nothing", inputs_of(clipped),
                   lstm(clipped, {setting_f32(4, 0.01f), setting_f32(9, 2.0f),
                                  setting_f32(13, -1.0f), setting_i32(3, 1)}),
                   "model(" + args(clipped) + ")"});
  // Gate sums in the hundreds: the tanh of the cell candidate is +-1, not inf / inf.
  cases.push_back({"saturated gates", inputs_of(saturated, 400), lstm(saturated),
                   "model(" + args(saturated) + ")"});
  // args passes the same count to the model, whose final [:outs] then leaves one reference for
  // each output of the graph.
  cases.push_back({"only Y", inputs_of(one_output), lstm(one_output),
                   "model(" + args(one_output) + ")"});
  cases.push_back({"Y and Y_h", inputs_of(two_outputs), lstm(two_outputs),
                   "model(" + args(two_outputs) + ")"});
  check_cases(cases, kHelpers, 1e-5, 110);
}

// The steps the edge cases name, on the outputs themselves.
TEST(DefaultLstm, FinishedSamplesCarryAndReverseStartsFromZero) {
  // Two samples, both directions, H = 4 and T = 4: sample 0 ends after 2 steps and sample 1 has
  // none.
  const Shape s{4, 2, 3, 4, 3, {2, 0}};
  const std::vector<case_input> in = inputs_of(s);
  // Just the input values are wanted here, so the case has no name and no Python reference.
  const std::vector<floats> values = case_values({{"", in, lstm(s), ""}}, 7).at(0);
  std::vector<std::pair<std::string, std::vector<uint32_t>>> dims;
  for (const case_input &i : in) dims.push_back({i.name, i.dims});
  const auto files = graph_files({summary_graph(dims, {lstm(s)}, {"y", "yh", "yc"})});
  default_env env;
  _parade_t *g = env.load(files[0]);
  ASSERT_TRUE(g);
  // The outputs are read after parade_free, so the result has to hold its own copies of them.
  const run_result r = run_graph(g, values);
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  const floats &y = r.outputs[0], &yh = r.outputs[1], &yc = r.outputs[2];
  // Y [t][d][n][h]: 4 x 2 x 2 x 4.
  auto at = [&](uint32_t t, uint32_t d, uint32_t n) {
    // Row-major offset with D = N = 2 and H = 4. For t = 1, d = 0, n = 0 it is (2 * 2 + 0) * 4 =
    // 16.
    const auto first = y.begin() + ((t * 2 + d) * 2 + n) * 4;
    return floats(first, first + 4);
  };
  const floats zero(4, 0.0f);
  for (uint32_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    // A finished forward sample repeats its last valid output, so steps 2 and 3 equal step 1 for
    // length 2.
    if (t >= 2) expect_same_bits(at(t, 0, 0), at(1, 0, 0), "forward repeats step 1");
    // The reverse direction meets the padding first, before it has any state, and writes zeros
    // there.
    if (t >= 2) expect_same_bits(at(t, 1, 0), zero, "reverse is zero past the length");
    expect_same_bits(at(t, 0, 1), zero, "length 0, forward");
    expect_same_bits(at(t, 1, 1), zero, "length 0, reverse");
  }
  // Guards the comparisons above: an operator that wrote nothing but zeros would satisfy them too.
  EXPECT_NE(at(1, 0, 0), zero);
  expect_same_bits(floats(yh.begin(), yh.begin() + 4), at(1, 0, 0), "Y_h forward");
  // Y_h is [d][n][h], so direction 1, sample 0 starts at (1 * 2 + 0) * 4 = 8. The reverse pass
  // ends at step 0, which is why its final state is compared with t = 0.
  expect_same_bits(floats(yh.begin() + 8, yh.begin() + 12), at(0, 1, 0), "Y_h reverse");
  // Sample 1 starts at 4 in direction 0 and at 12 in direction 1. Its cell state was never updated
  // from zero.
  expect_same_bits(floats(yc.begin() + 4, yc.begin() + 8), zero, "Y_c of length 0");
  expect_same_bits(floats(yc.begin() + 12, yc.begin() + 16), zero, "Y_c of length 0, reverse");
}

TEST(DefaultLstm, Refusals) {
  const Shape s{3, 2, 2, 3, 1, {3, 1}};
  // Changes the lengths and nothing else. The list must not be empty, or inputs_of would drop b
  // and l while lstm(s) still names five inputs.
  auto with_lengths = [&](floats lengths) {
    Shape t = s;
    t.lengths = lengths;
    return inputs_of(t);
  };
  // The text must match the operator's check to the letter. NaN fails the first comparison. 3.0001
  // would count as 3 steps under the 0.01 margin, yet it is above T = 3 and so refused.
  const std::string length_check =
      "(p.lengths[n] >= 0.0f && double(p.lengths[n]) <= double(z.T))";
  // Just the operator asks for both directions; its inputs come from s, so the weights have a
  // leading extent of 1 where 2 is needed.
  Shape both = s;
  both.direction = 3;
  std::vector<case_input> one_direction = inputs_of(s);
  // The flag after the operator is false where the outcome hangs on tensor values and true where
  // settings or shapes settle it. The row with the empty check text is the accepted edge: lengths
  // 3 and 0 with T = 3.
  const std::vector<refusal> refusals = {
      {"length above T", with_lengths({3, 4}), lstm(s), false, length_check},
      {"length just above T", with_lengths({3.0001f, 1}), lstm(s), false, length_check},
      {"length T, exact fit", with_lengths({3, 0}), lstm(s), false, "", "", true},
      {"negative length", with_lengths({-1, 2}), lstm(s), false, length_check},
      {"NaN length", with_lengths({NAN, 2}), lstm(s), false, length_check},
      {"direction 3 with weights of one direction", one_direction, lstm(both), true,
       "((num_directions) == (input_shape_1.dim[0]))"},
      {"activation code 4 for g", inputs_of(s), lstm(s, {setting_i32(7, 4)}), true, "(0)"},
      {"activation code 0 for f", inputs_of(s), lstm(s, {setting_i32(6, 0)}), true, "(0)"},
      {"clip with clip_exist", inputs_of(s), lstm(s, {setting_f32(4, 0.5f), setting_i32(5, 1)}),
       true, "((0) == (clip_exist))"},
      {"four inputs", inputs_of(s), {"0x136", {"x", "w", "r", "b"}, {"y"}, {setting_i32(1, 3)}},
       true, "((4) != (op->input_size))"},
  };
  check_refusals(refusals, 136);
}

}  // namespace
