// GRU, SLLSTM and SLGRNN layers against torch's recurrent modules and a numpy model, with the
// weights laid out as the network's blobs carry them.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "python_reference.h"
#include "sequence_support.h"
#include "x86_arm/layers/gru_x86_arm.h"
#include "x86_arm/layers/slgrnn_x86_arm.h"
#include "x86_arm/layers/sllstm_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace yewwrapper_test {
namespace {

using yew_x86_test::pythonReference;
using yew_x86_test::Values;

// torch.nn.GRU holds its gates in the order r, z, n and applies r after the recurrent product,
// as the layer's weights do: the blobs copy over unchanged.
const char *const kGruReference = R"PY(
import torch
T, B, I, H, D = [int(v) for v in inputs[2]]
x = torch.tensor(inputs[0]).reshape(T, B, I)
w = torch.tensor(inputs[1])
gru = torch.nn.GRU(I, H, bidirectional=(D == 2)).double()
at = 0
for suffix in ([''] if D == 1 else ['', '_reverse']):
    for name, shape in (('weight_ih', (3 * H, I)), ('weight_hh', (3 * H, H)),
                        ('bias_ih', (3 * H,)), ('bias_hh', (3 * H,))):
        n = 1
        for s in shape: n *= s
        getattr(gru, name + '_l0' + suffix).data.copy_(w[at:at + n].reshape(shape))
        at += n
h0 = torch.tensor(inputs[3]).reshape(D, B, H) if len(inputs) > 3 else None
with torch.no_grad():
    y, hn = gru(x, h0)
outputs.append(y.numpy())
outputs.append(hn.numpy())
)PY";

// Each case runs the layer twice on the same seeded input and weights: first from a parsed
// NetParameter with one blob per weight array, then from the text with a single flat array in a
// weight map. Both runs are held against one torch result. A failed ASSERT ends the whole test, so
// later cases do not run, while a failed EXPECT lets them go on.
TEST(SequenceRecurrent, GruMatchesTorchInBothDirections) {
  const int64_t I = 3, H = 5;
  struct Case {
    int64_t T, B, D;
  };
  std::vector<Case> cases;
  // T 1 takes a single step, so no state is carried on to a later one; B 3 shows a mixing of
  // sequences that B 1 would hide. Three lengths, two batch sizes and two direction counts give 12
  // cases.
  for (int64_t T : {1, 7, 50})
    for (int64_t B : {1, 3})
      for (int64_t D : {1, 2}) cases.push_back({T, B, D});
  for (const Case &c : cases) {
    SCOPED_TRACE("T " + std::to_string(c.T) + " B " + std::to_string(c.B) + " D " +
                 std::to_string(c.D));
    // The dims are T, B, 1 and I, so the flat input runs step by step and then sequence by
    // sequence, which is how the reference reshapes it to (T, B, I).
    const std::string text =
        "input: \"x\" input_shape { dim: " + std::to_string(c.T) + " dim: " +
        std::to_string(c.B) + " dim: 1 dim: " + std::to_string(I) +
        " } layer { name: \"gru\" type: \"GRU\" bottom: \"x\" top: \"y\" top: \"yh\" "
        "gru_param { hidden_size: " + std::to_string(H) +
        (c.D == 2 ? " bidirectional: true" : "") + " } }";
    const std::vector<float> x = seededValues(static_cast<size_t>(c.T * c.B * I), 11);
    // Per direction W (3H x I), R (3H x H), Wb and Rb (3H), one blob each.
    const size_t sizes[4] = {3 * H * I, 3 * H * H, 3 * H, 3 * H};
    // blobs keeps the arrays apart for the NetParameter; all joins them in the same order for the
    // script, which cuts the flat array with a running offset. With I 3 and H 5 one direction
    // takes 45 + 75 + 15 + 15 = 150 values, two take 300.
    std::vector<std::vector<float>> blobs;
    std::vector<float> all;
    for (int d = 0; d < c.D; ++d)
      for (int k = 0; k < 4; ++k) {
        // Seeds run from 100 to 103 for the first direction and from 104 to 107 for the second, so
        // an array read in another's place changes the result.
        blobs.push_back(seededValues(sizes[k], 100 + 4 * d + k, -0.6f, 0.6f));
        all.insert(all.end(), blobs.back().begin(), blobs.back().end());
      }
    // Three inputs only: the script finds no fourth one, passes None for h0, and torch starts from
    // a zero state.
    const std::vector<Values> want = pythonReference(
        kGruReference, {widen(x), widen(all),
                        {double(c.T), double(c.B), double(I), double(H), double(c.D)}});
    ASSERT_EQ(want.size(), 2u);

    caffe::NetParameter net;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &net));
    // The blobs must go in as the loops made them: the four arrays of the forward direction, then
    // the four of the reverse one.
    for (const std::vector<float> &b : blobs) addBlob(net, "gru", b);
    LayerNetRun run;
    ASSERT_TRUE(run.load(net));
    const Dims4 y = run.dims("y"), yh = run.dims("yh");
    // Extents are listed innermost first. Torch returns (T, B, D * H) with the forward half first,
    // so splitting its last axis into D and H keeps the flat order and the values compare without
    // a transpose.
    EXPECT_EQ(std::vector<int64_t>({y.w, y.h, y.c, y.n}),
              std::vector<int64_t>({H, c.D, c.B, c.T}));
    // Here the direction is the outermost axis, as in torch's hn of (D, B, H), whereas in y it
    // sits just outside H.
    EXPECT_EQ(std::vector<int64_t>({yh.w, yh.h, yh.c}), std::vector<int64_t>({H, c.B, c.D}));
    run.setInput("x", x);
    ASSERT_TRUE(run.forward());
    expectNear(run.read("y"), want[0], "y");
    expectNear(run.read("yh"), want[1], "yh");

    // The text map with a weight map: the same network and the same results.
    LayerNetRun map;
    ASSERT_TRUE(map.loadMap(text, WeightMap{{"gru", all}}));
    map.setInput("x", x);
    ASSERT_TRUE(map.forward());
    expectNear(map.read("y"), want[0], "y from the map");
  }
}

// An initial state (H, B, D) comes from a producer of 3-D tensors, not from a network input:
// the layer runs here over the test's own tensors.
TEST(SequenceRecurrent, GruStartsFromAGivenState) {
  const int64_t T = 4, B = 3, I = 2, H = 5;
  for (int64_t D : {1, 2}) {
    SCOPED_TRACE("D " + std::to_string(D));
    HandLayerRun hand;
    const std::vector<float> x = seededValues(static_cast<size_t>(T * B * I), 12);
    const std::vector<float> h0 = seededValues(static_cast<size_t>(H * B * D), 13);
    // Per direction this is 3 * 5 * 2 + 3 * 5 * 5 + 6 * 5 = 135 values; the 6 * H covers both bias
    // arrays of 3 * H each.
    const std::vector<float> w =
        seededValues(static_cast<size_t>(D * (3 * H * I + 3 * H * H + 6 * H)), 14, -0.6f, 0.6f);
    GRUParameterX86_ARM param;
    param.hidden_size = static_cast<uint64_t>(H);
    param.bidirectional = D == 2;
    GRUX86_ARM layer;
    // The tops start with placeholder extents of one. Torch returns 4 * 3 * 5 = 60 values of y for
    // one direction and 120 for two, so the comparison relies on the run having given the tops
    // their real size.
    Tensor *y = hand.tensor({1, 1, 1, 1}), *yh = hand.tensor({1, 1, 1});
    ASSERT_TRUE(hand.run(param, layer, {hand.tensor({I, 1, B, T}, x), hand.tensor({H, B, D}, h0)},
                         {y, yh}, w));
    // The fourth input makes the script build h0 as (D, B, H), the same flat order as the (H, B,
    // D) tensor given to the layer.
    const std::vector<Values> want = pythonReference(
        kGruReference,
        {widen(x), widen(w), {double(T), double(B), double(I), double(H), double(D)}, widen(h0)});
    ASSERT_EQ(want.size(), 2u);
    expectNear(HandLayerRun::values(y), want[0], "y");
    expectNear(HandLayerRun::values(yh), want[1], "yh");
  }
}

// Restart markers (cont <= 0 zeroes a sequence's state before its step) and a static input,
// step by step: torch's LSTM cell (gates i, f, g, o; the layer's are i, f, o, g and it has one
// bias) and a numpy GRNN (z, r, m with m = tanh(W_m x + b_m + r * (R_m h))).
const char *const kSequenceReference = R"PY(
import numpy as np
import torch
lstm, T, N, I, H, with_static = [int(v) for v in inputs[0]]
x = inputs[1].reshape(T, N, I)
cont = inputs[2].reshape(T, N)
S = inputs[3].reshape(N, I)
G = (4 if lstm else 3) * H
w = inputs[4]
Whc = w[:G * H].reshape(G, H)
b = w[G * H:G * H + G]
Wxc = w[G * H + G:G * H + G + G * I].reshape(G, I)
Ws = w[G * H + G + G * I:].reshape(G, I) if with_static else np.zeros((G, I))
static = S @ Ws.T
h = np.zeros((N, H)); c = np.zeros((N, H))
ys = []
if lstm:
    cell = torch.nn.LSTMCell(I, H).double()
    order = np.concatenate([np.arange(0, 2 * H), np.arange(3 * H, 4 * H), np.arange(2 * H, 3 * H)])
    cell.weight_ih.data.copy_(torch.tensor(Wxc[order]))
    cell.weight_hh.data.copy_(torch.tensor(Whc[order]))
    cell.bias_ih.data.copy_(torch.tensor(b[order]))
    cell.bias_hh.data.zero_()
for t in range(T):
    keep = (cont[t] > 0)[:, None] if t > 0 else np.zeros((N, 1), dtype=bool)
    h = np.where(keep, h, 0.0); c = np.where(keep, c, 0.0)
    if lstm:
        # The static projection joins the input side: fold it into the input through the bias.
        extra = static[:, np.concatenate([np.arange(0, 2 * H), np.arange(3 * H, 4 * H), np.arange(2 * H, 3 * H)])]
        with torch.no_grad():
            gates = (torch.tensor(x[t]) @ cell.weight_ih.T + cell.bias_ih + torch.tensor(extra)
                     + torch.tensor(h) @ cell.weight_hh.T)
            i, f, g, o = gates.chunk(4, 1)
            c = (torch.sigmoid(f) * torch.tensor(c) + torch.sigmoid(i) * torch.tanh(g)).numpy()
            h = (torch.sigmoid(o) * torch.tanh(torch.tensor(c))).numpy()
    else:
        sig = lambda v: 1 / (1 + np.exp(-v))
        gx = x[t] @ Wxc.T + b + static
        gh = h @ Whc.T
        z = sig(gx[:, :H] + gh[:, :H]); r = sig(gx[:, H:2 * H] + gh[:, H:2 * H])
        m = np.tanh(gx[:, 2 * H:] + r * gh[:, 2 * H:])
        h = z * h + (1 - z) * m
    ys.append(h.copy())
outputs.append(np.stack(ys))
)PY";

TEST(SequenceRecurrent, SllstmAndSlgrnnFollowRestartMarkers) {
  struct Case {
    bool lstm;
    int64_t T, N, I, H;
    // 1 gives the sequence alone, 2 adds the restart markers and 3 adds the static input as well,
    // so a static input here comes with markers.
    int bottoms;
  };
  const Case cases[] = {{true, 1, 1, 3, 4, 1},  {true, 6, 3, 5, 7, 2},  {true, 5, 2, 3, 9, 3},
                        {false, 1, 2, 3, 4, 1}, {false, 6, 3, 5, 7, 2}, {false, 5, 2, 3, 9, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.lstm ? "SLLSTM" : "SLGRNN") + " T " + std::to_string(c.T) +
                 " bottoms " + std::to_string(c.bottoms));
    HandLayerRun hand;
    // Rows of the stacked gate matrices: four gates of H rows for SLLSTM, three for SLGRNN.
    const int64_t G = (c.lstm ? 4 : 3) * c.H;
    const std::vector<float> x = seededValues(static_cast<size_t>(c.T * c.N * c.I), 5);
    // Restarts at scattered steps; step 0 always starts from zero.
    std::vector<float> cont(static_cast<size_t>(c.T * c.N), 1.0f);
    // Every fourth flat entry restarts. With T 6 and N 3 the entries 0, 4, 8, 12 and 16 fall on
    // steps 0, 1, 2, 4 and 5 of sequences 0, 1, 2, 0 and 1, so neighbours in a batch restart at
    // different steps.
    for (size_t i = 0; i < cont.size(); i += 4) cont[i] = 0.0f;
    std::vector<float> staticIn = seededValues(static_cast<size_t>(c.N * c.I), 6);
    // The order is recurrent weights, bias, input weights, then static weights if there is a third
    // bottom. SLLSTM with I 3, H 9 and three bottoms has G 36 and needs 324 + 36 + 108 + 108 = 576
    // values.
    size_t wn = static_cast<size_t>(G * c.H + G + G * c.I + (c.bottoms == 3 ? G * c.I : 0));
    const std::vector<float> weights = seededValues(wn, 7, -0.5f, 0.5f);

    std::vector<Tensor *> bottoms{hand.tensor({1, c.I, c.N, c.T}, x)};
    // N is the innermost extent, so entry t * N + n marks step t of sequence n, matching the
    // script's reshape to (T, N).
    if (c.bottoms >= 2) bottoms.push_back(hand.tensor({c.N, c.T}, cont));
    if (c.bottoms >= 3) bottoms.push_back(hand.tensor({c.I, c.N}, staticIn));
    Tensor *y = hand.tensor({1, 1, 1, 1});
    // Both owners live outside the branches because the run below uses the objects through base
    // references; the raw pointers inside serve only to set num_output on the concrete type.
    std::unique_ptr<LayerParameter> param;
    std::unique_ptr<Layer> layer;
    if (c.lstm) {
      auto *p = new SllstmParameterX86_ARM();
      p->num_output = static_cast<uint64_t>(c.H);
      param.reset(p);
      layer.reset(new SllstmX86_ARM());
    } else {
      auto *p = new SlgrnnParameterX86_ARM();
      p->num_output = static_cast<uint64_t>(c.H);
      param.reset(p);
      layer.reset(new SlgrnnX86_ARM());
    }
    ASSERT_TRUE(hand.run(*param, *layer, bottoms, {y}, weights));
    EXPECT_EQ(std::vector<int64_t>({y->dims[0], y->dims[1], y->dims[2], y->dims[3]}),
              std::vector<int64_t>({1, c.H, c.N, c.T}));
    // Without a marker bottom the reference gets all ones: the state then carries through every
    // step after step 0, which the script starts from zero whatever its marker says.
    const std::vector<float> noRestart(cont.size(), 1.0f);
    // The static values are passed in each case, but the script uses them only when the last flag
    // is 1; otherwise its static weights are zeros.
    const std::vector<Values> want = pythonReference(
        kSequenceReference,
        {{double(c.lstm), double(c.T), double(c.N), double(c.I), double(c.H),
          double(c.bottoms == 3)},
         widen(x), widen(c.bottoms >= 2 ? cont : noRestart), widen(staticIn), widen(weights)});
    ASSERT_EQ(want.size(), 1u);
    expectNear(HandLayerRun::values(y), want[0], "y");
  }
}

}  // namespace
}  // namespace yewwrapper_test
