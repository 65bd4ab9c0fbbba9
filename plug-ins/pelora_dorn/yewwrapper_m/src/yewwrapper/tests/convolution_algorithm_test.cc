// The x86 convolution's algorithm choice: the fixed order per level, the smallest-size and timed
// policies (with a scripted clock), a preset or cached algorithm and its revalidation, the
// release of the original weights, and a reshape for which the chosen algorithm no longer
// applies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convolution_net_support.h"
#include "x86_arm/layers/x86/convolution_x86.h"
#include "x86_arm/parameters/x86/convolution_x86_param.h"
#include "x86_test_support.h"
#include "log.h"
#include "yew_x86.h"

namespace yewwrapper_test {
namespace {

// Field order is input channels, height, width, then output channels, kernel size, padding and
// dilation, so k3small reads as 4 channels of 9 x 10 in and 5 channels out. Stride and group have
// no field: text() leaves both at the description's defaults, and blobs() sizes the weights as m x
// c x k x k, which fits an ungrouped layer only.
struct Layout {
  int64_t c, h, w, m, k, pad, hole;
};

// The batch is fixed at 1. The names "L", "data" and "out" written here are the ones param(),
// blobs() and runOnce() rely on, so a change must be made in all of them.
std::string text(const Layout &l) {
  std::ostringstream s;
  s << "input: \"data\" input_dim: 1 input_dim: " << l.c << " input_dim: " << l.h
    << " input_dim: " << l.w << " layer { name: \"L\" type: \"Convolution\" bottom: \"data\" "
    << "top: \"out\" convolution_param { num_output: " << l.m << " kernel_size: " << l.k
    << " pad: " << l.pad << " hole: " << l.hole << " } }";
  return s.str();
}

// The seeds are fixed, so two nets loaded from the same layout hold identical weights and their
// outputs can be compared exactly. The sizes depend on m, c and k but not on h and w, so the
// weights also stay the same when only the plane changes, as the reshape test needs.
LayerBlobs blobs(const Layout &l) {
  return {{"L",
           {yew_x86_test::randomFloats(static_cast<size_t>(l.m * l.c * l.k * l.k), 7, -0.5f, 0.5f),
            yew_x86_test::randomFloats(static_cast<size_t>(l.m), 8)}}};
}

// The cast gives null when the layer's parameter is of another type, and the tests dereference the
// result directly, so call this only after a successful load.
ConvolutionParameterX86 *param(const ConvolutionNet &net) {
  return dynamic_cast<ConvolutionParameterX86 *>(net.model()->findLayerParameter("L"));
}

// The algorithms of the candidate list that apply to the loaded layer, in list order.
std::vector<int32_t> applicable(const ConvolutionNet &net) {
  ConvolutionParameterX86 *p = param(net);
  const Tensor *in = p->bottoms[0], *out = p->tops[0];
  std::vector<int32_t> found;
  // The list order carries meaning: the timed test scripts its durations in this order, and the
  // tie rules expect the earlier entry to win.
  for (int32_t a : {2, 3, 4, 6, 7, 8, 9, 10}) {
    int64_t ws = 0, packed = 0;
    // A candidate counts only when both queries return 0. The workspace query sees the input and
    // output tensors, so the plane size can rule an algorithm out; the packed-size query gets only
    // the record and the weight.
    if (yew_x86_conv_workspace_size(p->context, in, &p->weight, out, p->record, a, &ws) == 0 &&
        yew_x86_conv_packed_size(p->context, p->record, &p->weight, a, &packed) == 0)
      found.push_back(a);
  }
  return found;
}

bool applies(const ConvolutionNet &net, int32_t algorithm) {
  for (int32_t a : applicable(net))
    if (a == algorithm) return true;
  return false;
}

std::vector<float> runOnce(ConvolutionNet &net, const Layout &l, unsigned seed) {
  // The seed alone decides the input values, so calls with equal seeds and layouts feed equal
  // data. The layout must match the net's current input shape, which after a reshape is not the
  // one it was loaded with.
  net.setInput("data", yew_x86_test::randomFloats(static_cast<size_t>(l.c * l.h * l.w), seed));
  EXPECT_TRUE(net.forward());
  return net.read("out");
}

const Layout k3{64, 8, 8, 64, 3, 1, 1};      // 3x3, 64 to 64 channels
const Layout k3small{4, 9, 10, 5, 3, 1, 1};  // 3x3 with tails
const Layout k1{8, 6, 7, 8, 1, 0, 1};        // 1x1
// Dilation 2 spreads the 3 taps over 5 pixels, so padding 2 keeps the output at 9 x 9.
const Layout dilated{3, 9, 9, 4, 3, 2, 2};   // 3x3 with dilation 2

TEST(ConvolutionAlgorithm, PluginPolicyPicksDirectWithAvxAndWinogradWithSseAlone) {
  yew_x86_test::forEachLevel([&](yew_x86::Level level) {
    ConvolutionNet net;
    // The policy goes in through configure because the algorithm is settled during the load;
    // setting it on the model afterwards would come too late for the checks below.
    net.configure = [](NetModel &m) { m.setAlgorithmPolicy(1); };
    ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(k3), blobs(k3)));
    EXPECT_EQ(param(net)->algorithm, level == yew_x86::Level::kSse ? 6 : 3);
    EXPECT_EQ(param(net)->algorithmName(), level == yew_x86::Level::kSse ? "6" : "3");
    EXPECT_GT(param(net)->packedWeightSize(), 0);
  });
}

TEST(ConvolutionAlgorithm, DilatedLayerRunsGenericUnderEveryPolicy) {
  for (int32_t policy : {1, 2, 4, 8}) {
    SCOPED_TRACE(policy);
    ConvolutionNet net;
    net.configure = [policy](NetModel &m) {
      m.setAlgorithmPolicy(policy);
      // The release is requested but must have no effect: algorithm 2 makes no packed copy here,
      // so the original weight is the only one and has to survive.
      m.setFreeOriginalWeights(1);
    };
    ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(dilated), blobs(dilated)));
    EXPECT_EQ(param(net)->algorithm, 2);
    EXPECT_EQ(param(net)->packedWeights, nullptr);
    EXPECT_EQ(param(net)->packedWeightSize(), 0);
    EXPECT_FALSE(param(net)->weightsReleased());
    EXPECT_NE(param(net)->weight.getData(), nullptr);
  }
}

TEST(ConvolutionAlgorithm, UnpreparedLayerNamesNoAlgorithm) {
  ConvolutionParameterX86 fresh;
  // The name is the algorithm's number in decimal, so a parameter that has not chosen yet shows
  // its initial -1.
  EXPECT_EQ(fresh.algorithmName(), "-1");
  EXPECT_EQ(fresh.algorithmPolicy, 2);
}

TEST(ConvolutionAlgorithm, SmallestSizePolicyTakesTheLeastBytes) {
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (const Layout &l : {k3, k3small, k1}) {
      ConvolutionNet net;
      net.configure = [](NetModel &m) { m.setAlgorithmPolicy(8); };
      ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(l), blobs(l)));
      ConvolutionParameterX86 *p = param(net);
      // The expected answer is recomputed by brute force: workspace plus packed bytes for each
      // candidate that applies, at the current level and for this layout.
      int32_t best = -1;
      int64_t bestBytes = 0;
      for (int32_t a : applicable(net)) {
        int64_t ws = 0, packed = 0;
        yew_x86_conv_workspace_size(p->context, p->bottoms[0], &p->weight, p->tops[0], p->record,
                                    a, &ws);
        yew_x86_conv_packed_size(p->context, p->record, &p->weight, a, &packed);
        // The strict comparison keeps the earlier candidate when two need the same number of
        // bytes, so the policy under test has to break ties the same way.
        if (best == -1 || ws + packed < bestBytes) {
          best = a;
          bestBytes = ws + packed;
        }
      }
      EXPECT_EQ(p->algorithm, best);
    }
  });
}

// A clock that hands out scripted times: each timed run reads it twice.
std::vector<double> gTimes;
size_t gNext = 0;
// Once the script is used up the clock returns 0.0 instead of reading past the vector.
double scriptedClock() { return gNext < gTimes.size() ? gTimes[gNext++] : 0.0; }

// Turns each duration into a start and an end reading, with starts 10 apart: durations 3 and 1
// become 100, 103, 110, 111. Durations must stay below 10 for the readings to keep rising. The
// clock and its script are global, so only one scope may be live at a time, and the destructor
// puts the default clock back even when an ASSERT leaves the test early.
struct ClockScope {
  explicit ClockScope(const std::vector<double> &durations) {
    gTimes.clear();
    gNext = 0;
    double t = 100.0;
    for (double d : durations) {
      gTimes.push_back(t);
      gTimes.push_back(t + d);
      t += 10.0;
    }
    setConvolutionClock(scriptedClock);
  }
  ~ClockScope() { setConvolutionClock(nullptr); }
};

TEST(ConvolutionAlgorithm, TimedPoliciesTakeTheFastestAndKeepListOrderOnTies) {
  // Which candidates apply is learnt from a first load; the durations are then scripted in
  // candidate order.
  ConvolutionNet probe;
  ASSERT_TRUE(probe.load(DescriptionPath::kCaffe, text(k3small), blobs(k3small)));
  const std::vector<int32_t> found = applicable(probe);
  // Two candidates are the minimum, because the tie script below writes to entry n - 2.
  ASSERT_GE(found.size(), 2u);
  const size_t n = found.size();
  struct Script {
    const char *name;
    std::vector<double> durations;
    int32_t expected;
  };
  std::vector<double> falling, tie(n, 5.0), lastTie(n, 9.0);
  // With three candidates this gives 3, 2, 1, so the last one in the list is the fastest.
  for (size_t i = 0; i < n; ++i) falling.push_back(double(n - i));
  lastTie[n - 1] = 1.0;
  // The last two entries share the shortest time. A choice that replaced its best on equal times
  // would end at n - 1, so expecting n - 2 pins the strict comparison.
  lastTie[n - 2] = 1.0;
  const std::vector<Script> scripts = {
      {"the last is fastest", falling, found[n - 1]},
      {"all equal", tie, found[0]},
      {"the last two tie", lastTie, found[n - 2]},
  };
  for (int32_t policy : {2, 4}) {
    for (const Script &s : scripts) {
      SCOPED_TRACE(std::string(s.name) + " policy " + std::to_string(policy));
      // The clock must be installed before the load, since the candidates are timed there: gNext
      // is checked below with no forward in between.
      ClockScope clock(s.durations);
      ConvolutionNet net;
      net.configure = [policy](NetModel &m) { m.setAlgorithmPolicy(policy); };
      ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(k3small), blobs(k3small)));
      EXPECT_EQ(param(net)->algorithm, s.expected);
      EXPECT_EQ(gNext, 2 * n);  // every candidate timed once
    }
  }
}

// F(6x6) timed fastest on outputs its tiles mostly miss (a 7 x 7 output: 144 pixels computed
// for 49) is passed over; where the tiles cover exactly twice the output it still wins.
TEST(ConvolutionAlgorithm, TimedPoliciesPassOverTilesMostlyOutsideTheOutput) {
  // With a 3x3 kernel and padding 1 the output plane equals the input plane, and each side is
  // rounded up to a multiple of 6. Twice the output area is 98, 144 and 128 for the three rows,
  // against 144 tiled pixels, so only the middle row stays within the limit.
  struct Row {
    Layout l;
    bool taken;
  };
  const Row rows[] = {
      {{8, 7, 7, 8, 3, 1, 1}, false},  // 12 x 12 tiled for 7 x 7
      {{8, 8, 9, 8, 3, 1, 1}, true},   // 12 x 12 for 8 x 9: exactly twice
      {{8, 8, 8, 8, 3, 1, 1}, false},  // 12 x 12 for 8 x 8: one column past
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.l.h << " x " << r.l.w);
    ConvolutionNet probe;
    ASSERT_TRUE(probe.load(DescriptionPath::kCaffe, text(r.l), blobs(r.l)));
    const std::vector<int32_t> found = applicable(probe);
    // Candidates run in list order; F(6x6)'s turn is scripted four times faster than the rest.
    std::vector<double> durations;
    for (int32_t a : found) durations.push_back(a == 8 ? 1.0 : 4.0);
    // Without this check a row expecting false would also pass where algorithm 8 did not apply at
    // all.
    ASSERT_TRUE(applies(probe, 8));
    for (int32_t policy : {2, 4}) {
      SCOPED_TRACE(policy);
      ClockScope clock(durations);
      ConvolutionNet net;
      net.configure = [policy](NetModel &m) { m.setAlgorithmPolicy(policy); };
      ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(r.l), blobs(r.l)));
      // Only whether 8 wins is compared. Which other candidate takes over is left open, as the
      // rest are scripted with equal times.
      EXPECT_EQ(param(net)->algorithm == 8, r.taken);
    }
  }
}

TEST(ConvolutionAlgorithm, PresetAndCacheStringAreRevalidated) {
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    ConvolutionNet plain;
    plain.configure = [](NetModel &m) { m.setAlgorithmPolicy(1); };
    ASSERT_TRUE(plain.load(DescriptionPath::kCaffe, text(k1), blobs(k1)));
    // The fallback is read from a net with no preset instead of being written down, because policy
    // 1 may choose differently at each level.
    const int32_t chosen = param(plain)->algorithm;
    ASSERT_FALSE(applies(plain, 7));  // Winograd 4x4 tiles take 3x3 or 5x5 filters

    struct Row {
      const char *name;
      int32_t preset;
      std::string cache;
      int32_t expected;
    };
    // The explicit length keeps the zero byte in the middle; a constructor taking a plain C string
    // would stop there and leave two bytes.
    const std::string head("\x07\x09\x00\x10", 4);
    // A preset of -1 means none. A well-formed cache is the head plus one byte holding the
    // algorithm's number, and it wins over the preset; a cache with another head or another length
    // is ignored and the preset stands. An algorithm that does not apply, from either source,
    // gives way to the policy's choice.
    const std::vector<Row> rows = {
        {"preset generic", 2, "", 2},
        {"preset not applying", 7, "", chosen},
        {"cache generic", -1, head + "\x02", 2},
        {"cache not applying", -1, head + "\x07", chosen},
        {"cache overrides preset", 7, head + "\x02", 2},
        {"cache with a bad magic", 2, std::string("\x07\x09\x00\x11\x07", 5), 2},
        {"cache of another length", 2, head + "\x07\x07", 2},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      ConvolutionNet net;
      net.configure = [&r](NetModel &m) {
        m.setAlgorithmPolicy(1);
        m.setConvolutionAlgorithm(r.preset);
        // An empty string in the table stands for no cache, so the setter is not called at all for
        // those rows.
        if (!r.cache.empty()) m.setAlgorithmString(r.cache);
      };
      testing::internal::CaptureStderr();
      ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(k1), blobs(k1)));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(param(net)->algorithm, r.expected);
      // The string read back must name the algorithm in use, not the one asked for: after a
      // rejected 7 it ends in the policy's choice.
      EXPECT_EQ(net.model()->getAlgorithmString(), head + char(r.expected));
      EXPECT_EQ(runOnce(net, k1, 3), runOnce(net, k1, 3));
    }
  });
}

TEST(ConvolutionAlgorithm, FreeingOriginalWeightsKeepsOnlyThePackedCopy) {
  // Counts actual releases over all levels. Without it the test would pass even if each preset
  // were skipped everywhere.
  int released = 0;
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (int32_t preset : {6, 3}) {
      SCOPED_TRACE(preset);
      // The two nets differ only in the release setting, so any difference in their outputs comes
      // from dropping the original weights.
      ConvolutionNet kept, freed;
      kept.configure = [preset](NetModel &m) {
        m.setAlgorithmPolicy(1);
        m.setConvolutionAlgorithm(preset);
      };
      freed.configure = [preset](NetModel &m) {
        m.setAlgorithmPolicy(1);
        m.setConvolutionAlgorithm(preset);
        m.setFreeOriginalWeights(1);
      };
      ASSERT_TRUE(kept.load(DescriptionPath::kCaffe, text(k3small), blobs(k3small)));
      ASSERT_TRUE(freed.load(DescriptionPath::kCaffe, text(k3small), blobs(k3small)));
      // Where the preset does not apply the policy has replaced it, and the expectations below,
      // which are tied to the preset, would not hold.
      if (!applies(kept, preset)) continue;
      EXPECT_EQ(param(freed)->algorithm, preset);
      EXPECT_NE(param(freed)->packedWeights, nullptr);
      // The blocked direct kernels read the original weights too: those stay.
      EXPECT_EQ(param(freed)->weightsReleased(), preset != 3);
      EXPECT_FALSE(param(kept)->weightsReleased());
      EXPECT_EQ(runOnce(freed, k3small, 5), runOnce(kept, k3small, 5));
      if (param(freed)->weightsReleased()) ++released;
    }
  });
  EXPECT_GT(released, 0);
}

// The first plane size from 1 up at which the loaded layer's algorithm no longer applies.
int64_t planeWhereAlgorithmFails(ConvolutionNet &net, const Layout &l) {
  // The search uses the algorithm the layer holds now, so call it before the reshape, which may
  // replace that algorithm.
  ConvolutionParameterX86 *p = param(net);
  for (int64_t s = 1; s <= 64; ++s) {
    Tensor in(*p->bottoms[0]), out(*p->tops[0]);
    in.reshape4d(s, s, l.c, 1);
    int64_t dims[4] = {1, 1, 1, 1}, nd = 4;
    // Sizes for which no output shape can be computed are skipped, as they say nothing about the
    // algorithm.
    if (yew_x86_conv_output_shape(p->record, &in, &p->weight, &nd, dims) != 0) continue;
    out.reshape4d(dims[0], dims[1], dims[2], dims[3]);
    int64_t ws = 0;
    // Only status 1 is taken as "does not apply"; the search goes on past any other result.
    if (yew_x86_conv_workspace_size(p->context, &in, &p->weight, &out, p->record, p->algorithm,
                                    &ws) == 1)
      return s;
  }
  // Zero means that no size up to 64 rules the algorithm out, and the caller then moves on to the
  // next preset.
  return 0;
}

TEST(ConvolutionAlgorithm, ReshapeWhereTheAlgorithmNoLongerApplies) {
  const std::string message =
      "Resize is not supported, when \"freeOriginalWeights\" is enabled.\n";
  int failed = 0, rechosen = 0;  // the shapes found must exercise both courses
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (int32_t preset : {6, 7, 8, 9}) {
      SCOPED_TRACE(preset);
      for (bool free : {true, false}) {
        ConvolutionNet net;
        net.configure = [preset, free](NetModel &m) {
          m.setAlgorithmPolicy(1);
          m.setConvolutionAlgorithm(preset);
          m.setFreeOriginalWeights(free ? 1 : 0);
        };
        ASSERT_TRUE(net.load(DescriptionPath::kCaffe, text(k3small), blobs(k3small)));
        // This leaves the loop over free, not just one pass of it: if the preset does not apply
        // with one setting, the other is not tried either.
        if (param(net)->algorithm != preset) break;  // not at this level
        const int64_t s = planeWhereAlgorithmFails(net, k3small);
        if (s == 0) break;
        testing::internal::CaptureStderr();
        const bool reshaped = net.reshapeInput("data", s, s, k3small.c, 1);
        const std::string log = testing::internal::GetCapturedStderr();
        if (free) {
          // The packed weights fit the old shapes only and the originals are gone.
          EXPECT_FALSE(reshaped);
          EXPECT_NE(log.find(message), std::string::npos) << log;
          Layer *layer = net.net()->getLayer("L");
          try {
            // A caller that ignores the failed reshape must still be stopped: preparing the layer
            // throws with status 1 instead of running packed weights on shapes they do not fit.
            layer->prepare();
            ADD_FAILURE() << "prepare went on with a stale algorithm";
          } catch (const check_error &e) {
            EXPECT_EQ(e.status, 1);
          }
          ++failed;
          continue;
        }
        ASSERT_TRUE(reshaped) << log;
        EXPECT_EQ(log.find(message), std::string::npos);
        const int32_t now = param(net)->algorithm;
        EXPECT_NE(now, preset);
        // The layer keeps its own algorithm field beside the parameter's, and both must have moved
        // to the new choice.
        EXPECT_EQ(dynamic_cast<ConvolutionX86 *>(net.net()->getLayer("L"))->algorithm, now);
        // The same layer loaded at the new shapes chooses alike and computes the same.
        Layout fresh = k3small;
        fresh.h = fresh.w = s;
        ConvolutionNet again;
        again.configure = [now](NetModel &m) {
          m.setAlgorithmPolicy(1);
          // Presetting the new choice makes both nets run the same algorithm, which the exact
          // comparison of outputs below depends on.
          m.setConvolutionAlgorithm(now);
        };
        ASSERT_TRUE(again.load(DescriptionPath::kCaffe, text(fresh), blobs(fresh)));
        EXPECT_EQ(runOnce(net, fresh, 9), runOnce(again, fresh, 9));
        ++rechosen;
      }
    }
  });
  EXPECT_GT(failed, 0);
  EXPECT_GT(rechosen, 0);
}

}  // namespace
}  // namespace yewwrapper_test
