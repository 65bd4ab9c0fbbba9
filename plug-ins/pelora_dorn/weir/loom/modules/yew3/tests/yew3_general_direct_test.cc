// The general direct convolution end to end: models of one
// "YEW3.x86.fp32.convolution.general_direct" kernel written by tools/yncr_model.py, run as a
// yew3_net op of a folder model package through pelora_nn_forward on pelora_dorn, against the
// bias-first chain bit for bit, plain and with the fused ReLU; models the family cannot compute
// fail the creation, and the next creation works.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"
#include "reference/conv_kit.h"

namespace dorn_test {
// Named apart: the unity build joins this file with the other yew3 tests.
namespace yew3_general_direct {

// Each case is a GeneralDirect value that holds both the convolution's geometry and its data.
// shape() fills one from a seed, model() turns it into a model description, and graph() wraps the
// written model's bytes for the same input size. The fixture then creates the network, forwards
// the case's input and compares the output with a reference computed from the very same filter,
// bias and input. Geometry and data therefore have to agree: a case whose width changes after
// shape() needs its input drawn again.
constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

struct GeneralDirect {
  int n = 1, c, h, w, k, s, pad, group, m;  // c and m over all groups
  int dilation = 1;
  uint32_t fuse = 0;
  std::vector<float> filter, bias, input;

  // Output height with the kernel's dilated span taken off the padded image, the division rounding
  // down. For h 5, k 3, pad 1, dilation 1 this is (5 + 2 - 2 - 1) / s + 1, so 5 rows at stride 1
  // and 3 at stride 2.
  int oh() const { return (h + 2 * pad - dilation * (k - 1) - 1) / s + 1; }
  int ow() const { return (w + 2 * pad - dilation * (k - 1) - 1) / s + 1; }
  // ConvCase takes channels per group, hence the divisions; c and m must be multiples of group.
  // Dilation is not passed on, so the result describes only cases with dilation 1.
  yew_conv_kit::ConvCase convCase() const {
    yew_conv_kit::ConvCase cc{c / group, m / group, h, w, k, k};
    cc.sh = cc.sw = s, cc.ph = cc.pw = pad, cc.groups = group, cc.N = n;
    return cc;
  }
};

// Nine significant digits bring a float32 back exactly, which a bitwise comparison depends on.
// Non-finite values are spelled NaN, Infinity and -Infinity, as Python's json module reads them,
// because printf's own nan and inf are not accepted there.
std::string floats(const std::vector<float> &v) {
  std::string out = "[";
  char b[32];
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i]) || std::isinf(v[i]))
      snprintf(b, sizeof b, "%s%s", i ? "," : "", std::isnan(v[i]) ? "NaN" : v[i] > 0 ? "Infinity" : "-Infinity");
    else
      snprintf(b, sizeof b, "%s%.9g", i ? "," : "", static_cast<double>(v[i]));
    out += b;
  }
  return out + "]";
}

// cPer and mPer count channels of one group. An output channel reads only its own group's inputs,
// so the filter holds m * cPer * k * k weights: 3 groups of 2 in and 11 out at k 1 give 33 * 2 =
// 66. Filter, bias and input use seed, seed + 1 and seed + 2, so callers step seeds by 3 to keep
// the cases' data apart.
GeneralDirect shape(int k, int s, int group, int cPer, int mPer, int w, uint32_t fuse, unsigned seed) {
  GeneralDirect g;
  g.k = k, g.s = s, g.pad = k / 2, g.group = group, g.c = cPer * group, g.m = mPer * group;
  g.h = k + 2, g.w = w, g.fuse = fuse;
  g.filter = pelora_testing::randomFloats(size_t(g.m) * cPer * k * k, seed);
  g.bias = pelora_testing::randomFloats(size_t(g.m), seed + 1);
  g.input = pelora_testing::randomFloats(size_t(g.c) * g.h * g.w, seed + 2);
  return g;
}

std::string model(const GeneralDirect &g, const char *mask = "0x100") {
  yew3_conv::ConvParams p;
  p.kernel = g.k, p.strideH = p.strideW = g.s, p.pad = g.pad, p.dilation = g.dilation;
  p.group = g.group, p.numOutput = g.m, p.auxFlag = 1, p.fuseDataIndex = 0;
  p.fuseFlags = static_cast<int>(g.fuse), p.filter = "filter", p.bias = "bias";
  std::ostringstream o;
  // The constants' names must match p.filter and p.bias above, which refer to them. The output
  // extents are held to at least 1, so a kernel that outgrows its padded image still gets positive
  // dims.
  o << R"({"constants": [{"name": "filter", "data": )" << floats(g.filter)
    << R"(}, {"name": "bias", "data": )" << floats(g.bias) << R"(}], "graphs": [{"tensors": [)"
    << R"({"name": "x", "dims": [)" << g.n << ", " << g.c << ", " << g.h << ", " << g.w << "]}, "
    << R"({"name": "y", "dims": [)" << g.n << ", " << g.m << ", " << std::max(g.oh(), 1) << ", "
    << std::max(g.ow(), 1) << R"(]}], "inputs": ["x"], "outputs": ["y"], "kernels": [)"
    << R"({"type": "YEW3.x86.fp32.convolution.general_direct", "name": "conv", "inputs": ["x"], )"
    << R"("outputs": ["y"], "isa_mask": ")" << mask << R"(", "params": )"
    << yew3_conv::convParams(p) << "}]}]}";
  return o.str();
}

std::string graph(const std::vector<uint8_t> &bytes, const GeneralDirect &g) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(g.n, g.c, g.h, g.w));
}

class Yew3GeneralDirect : public DornTest {
 protected:
  pelora_nn_t *prepared(const std::string &description) {
    return prepared_network(kConfig, graph_file(description));
  }

  // Every case's model through one run of the writer, each network forwarded once.
  void expectChainBits(const std::vector<GeneralDirect> &cases) {
    std::vector<std::string> descriptions;
    for (const GeneralDirect &g : cases) descriptions.push_back(model(g));
    const std::vector<ModelFile> files = writeModels(descriptions);
    // The loop below indexes files by case, so the counts have to match first.
    ASSERT_EQ(files.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const GeneralDirect &g = cases[i];
      const yew_conv_kit::ConvCase cc = g.convCase();
      SCOPED_TRACE(cc.name() + " fuse " + std::to_string(g.fuse));
      pelora_nn_t *nn = prepared(graph(files[i].bytes, g));
      ASSERT_NE(nn, nullptr);
      std::vector<float> y;
      ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, g.input, &y));
      // The reference applies the ReLU from bit 0 of the same flags the model was written with.
      const std::vector<float> want = yew_conv_kit::biasFirstReference(
          cc, g.input.data(), g.filter.data(), g.bias.data(), g.fuse & 1);
      ASSERT_EQ(y.size(), want.size());
      const float *got = y.data();
      for (size_t j = 0; j < want.size(); ++j)
        ASSERT_TRUE(pelora_testing::sameValue(got[j], want[j])) << "at " << j << ": " << got[j] << " vs " << want[j];
      pelora_nn_destroy(&nn);
    }
  }
};

TEST_F(Yew3GeneralDirect, EveryKernelAndStrideWithGroupsGivesTheChainsBits) {
  std::vector<GeneralDirect> cases;
  unsigned seed = 10;
  // Widths are 9 + seed % 7; for example seed 10 gives 12 and seed 13 gives 15.
  for (int k = 1; k <= 11; k += 2)
    for (int s = 1; s <= 2; ++s, seed += 3) cases.push_back(shape(k, s, 3, 2, 5 + 6 * (seed % 3), 9 + seed % 7, 0, seed));
  expectChainBits(cases);
}

// Fused ReLU at 9 and 11, output widths 1..5 mod 6; a NaN input and infinite weights that meet
// the padding's zeros give NaN sums, which the ReLU stores as +0.
TEST_F(Yew3GeneralDirect, FusedReluGivesTheChainsBitsWithNaNAndInfinities) {
  std::vector<GeneralDirect> cases;
  unsigned seed = 50;
  for (int k : {9, 11})
    for (int s = 1; s <= 2; ++s)
      for (int r = 1; r <= 5; ++r, seed += 3) {
        // The width starts at 1 and grows until the output width leaves remainder r. With odd k
        // and pad k / 2 the output width is (w - 1) / s + 1, so r 3 stops at w 3 for stride 1 and
        // at w 5 for stride 2.
        GeneralDirect g = shape(k, s, 1, 2, 17, 1, 1, seed);
        while (g.ow() % 6 != r) ++g.w;
        // shape() sized the input for width 1, so it is drawn again for the final width.
        g.input = pelora_testing::randomFloats(size_t(g.c) * g.h * g.w, seed + 2);
        if (r % 2) {
          // This lies in channel 0, at row 1, column 1, or at row 2 when the image is one pixel
          // wide. The step of 29 is odd, so the infinities alternate in sign: weight 0 is
          // negative, 29 positive, 58 negative.
          g.input[size_t(g.w) + 1] = NAN;
          for (size_t i = 0; i < g.filter.size(); i += 29) g.filter[i] = i % 2 ? INFINITY : -INFINITY;
        }
        cases.push_back(g);
      }
  expectChainBits(cases);
}

TEST_F(Yew3GeneralDirect, ModelsOutsideTheFamilyFailTheCreationAndTheNextWorks) {
  GeneralDirect good = shape(3, 1, 1, 2, 5, 9, 1, 3);
  GeneralDirect dilated = good;
  dilated.dilation = 2;
  GeneralDirect even = shape(4, 1, 1, 2, 5, 9, 1, 3);
  // File 0 is the good model and files 1 and 2 are the refused ones, which is why the loop starts
  // at 1.
  const std::vector<ModelFile> files = writeModels({model(good), model(dilated), model(even)});
  ASSERT_EQ(files.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i == 1 ? "dilation 2" : "4x4 kernel with the ReLU");
    EXPECT_TRUE(creation_refused(kConfig, graph_file(graph(files[i].bytes, i == 1 ? dilated : even))));
    // The good model is created again after each refusal, so a failed creation that spoils later
    // ones shows up under the case that caused it.
    pelora_nn_t *next = prepared(graph(files[0].bytes, good));
    EXPECT_NE(next, nullptr);
    pelora_nn_destroy(&next);
  }
}

}  // namespace yew3_general_direct
}  // namespace dorn_test
