// The runtime's 16-channel blocked convolution with 1x7 tiles end to end: models written by
// tools/yncr_model.py of two "YEW3.x86.fp32.convolution.general_direct.blk1x7.n16chw" kernels
// (the first makes the second input, the second adds it and applies the ReLU: fusion flags 3)
// for every kernel size at strides 1 and 2, run through the network front end on pelora_dorn,
// bit for bit against the blocked reference. A model marked for the level above FMA alone is
// refused at creation.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"
#include "reference/blocked_reference.h"

namespace dorn_test {
namespace blk1x7_net {
namespace {

namespace br = yew_blocked_reference;

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 65, kK = 17;

std::vector<float> seeded(size_t n, unsigned seed) { return pelora_testing::randomFloats(n, seed); }

struct Case {
  int k, s, pad, h, w;
  int oh() const { return (h + 2 * pad - k) / s + 1; }
  int ow() const { return (w + 2 * pad - k) / s + 1; }
};

// One output row of 7 + m columns without padding: a whole interior tile, then an edge tile of
// m pixels (the unit tests cover the padded borders).
Case caseOf(int k, int s, int m) { return {k, s, 0, k, (6 + m) * s + k}; }

std::string params(const Case &c, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.kernel = c.k, p.strideH = p.strideW = c.s, p.pad = c.pad, p.numOutput = kK, p.fuseFlags = fuse;
  p.filter = w, p.bias = b;
  return yew3_conv::convParams(p);
}

struct Weights {
  std::vector<float> w1, b1, w2, b2;
  explicit Weights(int k)
      : w1(seeded(size_t(kK) * kC * k * k, 1)), b1(seeded(kK, 2)),
        w2(seeded(size_t(kK) * kC * k * k, 3)), b2(seeded(kK, 4)) {}
};

std::string model(const Case &c, const Weights &v, const char *isa) {
  const std::string out = yew3_conv::dims4(1, kK, c.oh(), c.ow());
  const std::string type = R"("type": "YEW3.x86.fp32.convolution.general_direct.blk1x7.n16chw")";
  const std::string mask = std::string(R"(, "isa_mask": ")") + isa + R"("})";
  return R"({"constants": [{"name": "w1", "form": "plain", "data": )" + jsonFloats(v.w1) +
         R"(}, {"name": "b1", "form": "plain", "data": )" + jsonFloats(v.b1) +
         R"(}, {"name": "w2", "form": "plain", "data": )" + jsonFloats(v.w2) +
         R"(}, {"name": "b2", "form": "plain", "data": )" + jsonFloats(v.b2) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, kC, c.h, c.w) + R"(}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + type +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(c, 0, "w1", "b1") + mask + ", {" + type +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(c, 3, "w2", "b2") + mask + "]}]}";
}

std::string graphOf(const Case &c, const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, kC, c.h, c.w));
}

// The family's plan; the unpadded 1x1 stride-1 plane is one row.
std::vector<float> reference(const Case &c, const std::vector<float> &blockedIn, const Weights &v) {
  br::Shape s;
  const bool fold = c.k == 1 && c.s == 1 && c.pad == 0;
  s.IC = kC, s.OC = kK, s.KH = s.KW = c.k, s.SH = s.SW = c.s, s.PH = s.PW = c.pad;
  s.IH = fold ? 1 : c.h;
  s.IW = fold ? c.h * c.w : c.w;
  br::Plan plan;
  plan.tileCols = 7;
  plan.icChunk = c.k == 1 ? 256 : 64;
  const std::vector<float> a = br::convolve(s, plan, blockedIn.data(), v.w1.data(), v.b1.data(), nullptr);
  plan.post = br::Post::addrelu;
  const std::vector<float> y = br::convolve(s, plan, blockedIn.data(), v.w2.data(), v.b2.data(), a.data());
  const int64_t plane = int64_t{c.oh()} * c.ow();
  std::vector<float> out(size_t(kK) * plane);
  for (int o = 0; o < kK; ++o)
    for (int64_t q = 0; q < plane; ++q) out[o * plane + q] = y[(o / 16) * 16 * plane + q * 16 + o % 16];
  return out;
}

class Yew3Blk1x7Net : public DornTest {};

// Every kernel size at strides 1 and 2, IC 65 (two input-channel blocks but for 1x1), OC 17,
// OW mod 7 from 1 to 6; the 1x1 stride-1 plane is one row either way.
TEST_F(Yew3Blk1x7Net, AddThenReluGivesTheReferenceBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    int k, s;
    Case c;
    Weights v;
  };
  std::vector<Row> rows;
  std::vector<std::string> descriptions;
  int m = 0;
  for (int k : {1, 3, 5, 7, 9, 11})
    for (int s : {1, 2}) {
      rows.push_back({k, s, caseOf(k, s, 1 + m++ % 6), Weights(k)});
      descriptions.push_back(model(rows.back().c, rows.back().v, "0x1100"));
    }
  const std::vector<std::vector<uint8_t>> graphs = yew3_conv::graphFiles(
      descriptions, [&](size_t i, const std::vector<uint8_t> &bytes) { return graphOf(rows[i].c, bytes); });
  ASSERT_EQ(graphs.size(), rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
      const int k = rows[row].k, s = rows[row].s;
      const Case &c = rows[row].c;
      const Weights &v = rows[row].v;
      SCOPED_TRACE("k " + std::to_string(k) + " s " + std::to_string(s) + " ow " + std::to_string(c.ow()));
      pelora_nn_t *nn = prepared_network(kConfig, graphs[row]);
      ASSERT_NE(nn, nullptr);
      const std::vector<float> x = seeded(size_t(kC) * c.h * c.w, 9 + k + s);
      std::vector<float> y;
      ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y));
      pelora_nn_destroy(&nn);
      std::vector<float> blocked(size_t(80) * c.h * c.w, 0.0f);
      for (int ch = 0; ch < kC; ++ch)
        for (int q = 0; q < c.h * c.w; ++q)
          blocked[((ch / 16) * c.h * c.w + q) * 16 + ch % 16] = x[size_t(ch) * c.h * c.w + q];
      const std::vector<float> want = reference(c, blocked, v);
      ASSERT_EQ(y.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::memcmp(&y[i], &want[i], 4), 0) << "at " << i << ": " << y[i] << " want " << want[i];
    }
}

// The processor's flags never hold 0x1000, so a mask of 0x1000 alone leaves no level: refused at
// creation; the next creation, 0x1100, runs the FMA body.
TEST_F(Yew3Blk1x7Net, AMaskOfTheLevelAboveFmaAloneIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Case c = caseOf(3, 1, 2);
  const Weights v(3);
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(c, writeModel(model(c, v, "0x1000")).bytes))));
  pelora_nn_t *next = prepared_network(kConfig, graph_file(graphOf(c, writeModel(model(c, v, "0x1100")).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace blk1x7_net
}  // namespace dorn_test
