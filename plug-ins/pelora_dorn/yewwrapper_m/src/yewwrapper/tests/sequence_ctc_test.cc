// The CTC layer: its own sequence indicator, a given one, decoding against a plain best-path
// oracle, and the three tops' shapes.
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "parameters/ctc_base_param.h"
#include "sequence_support.h"

namespace yewwrapper_test {
namespace {

// Best path over steps [start, start + L) of item b: one label per run of equal non-blank best
// classes, timed at the run's highest probability (its first on ties), written from row start.
void bestPathOracle(const std::vector<float> &probs, int64_t B, int64_t K, int64_t b,
                    int64_t start, int64_t L, std::vector<float> &labels,
                    std::vector<float> &times, std::vector<float> &scores) {
  int64_t current = 0, time = -1, row = start;
  float score = 0.0f;
  auto emit = [&] {
    labels[static_cast<size_t>(row * B + b)] = static_cast<float>(current);
    times[static_cast<size_t>(row * B + b)] = static_cast<float>(time);
    scores[static_cast<size_t>(row * B + b)] = score;
    ++row;
  };
  for (int64_t j = 0; j < L; ++j) {
    const float *p = &probs[static_cast<size_t>(((start + j) * B + b) * K)];
    int64_t best = 0;
    for (int64_t k = 1; k < K; ++k)
      if (p[k] > p[best]) best = k;
    if (best != current) {
      if (current != 0) emit();
      current = best;
      time = j;
      score = p[best];
    } else if (current != 0 && p[best] > score) {
      time = j;
      score = p[best];
    }
  }
  if (current != 0) emit();
}

std::string ctcNet(int64_t T, int64_t B, int64_t K, bool indicator) {
  std::string text = "input: \"p\" input_shape { dim: " + std::to_string(T) + " dim: " +
                     std::to_string(B) + " dim: " + std::to_string(K) + " dim: 1 } ";
  if (indicator)
    text += "input: \"ind\" input_shape { dim: " + std::to_string(T) + " dim: " +
            std::to_string(B) + " dim: 1 dim: 1 } ";
  text += std::string("layer { name: \"ctc\" type: \"CTC\" ") +
          (indicator ? "bottom: \"ind\" " : "") +
          "bottom: \"p\" top: \"labels\" top: \"times\" top: \"scores\" }";
  return text;
}

bool sameBits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SequenceCtc, DecodesBestPathsOverItsOwnAndAGivenIndicator) {
  struct Case {
    const char *label;
    int64_t T, B, K;
    // Empty: the layer builds the indicator (one sequence of all T steps per item).
    std::vector<float> indicator;
  } cases[] = {
      {"own indicator", 5, 2, 4, {}},
      {"own indicator, one class past a vector", 9, 3, 9, {}},
      // Item 0: sequences of 3 and 2 steps; item 1: one of 4, then an end marker.
      {"given indicator", 5, 2, 3, {-3, -4, 1, 1, 1, 1, -2, 1, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const bool given = !c.indicator.empty();
    // Distributions per step, peaked so that runs of equal best classes and blanks both occur.
    std::vector<float> probs = seededValues(static_cast<size_t>(c.T * c.B * c.K), 21, 0.0f, 1.0f);
    for (size_t i = 0; i < probs.size(); i += 3) probs[i] += 2.0f;
    for (size_t i = 0; i < probs.size(); i += static_cast<size_t>(c.K)) {
      float sum = 0;
      for (int64_t k = 0; k < c.K; ++k) sum += probs[i + static_cast<size_t>(k)];
      for (int64_t k = 0; k < c.K; ++k) probs[i + static_cast<size_t>(k)] /= sum;
    }
    LayerNetRun run;
    ASSERT_TRUE(run.load(ctcNet(c.T, c.B, c.K, given)));
    for (const char *top : {"labels", "times", "scores"}) {
      const Dims4 d = run.dims(top);
      EXPECT_EQ(std::vector<int64_t>({d.w, d.h}), std::vector<int64_t>({c.B, c.T})) << top;
      EXPECT_EQ(run.net()->getTensor(top)->ndims, 2) << top;
    }
    run.setInput("p", probs);
    if (given) run.setInput("ind", c.indicator);
    ASSERT_TRUE(run.forward());

    const size_t n = static_cast<size_t>(c.T * c.B);
    std::vector<float> labels(n, -1.0f), times = run.read("times"), scores = run.read("scores");
    std::vector<float> wantTimes = times, wantScores = scores;
    for (int64_t b = 0; b < c.B; ++b) {
      if (!given) {
        bestPathOracle(probs, c.B, c.K, b, 0, c.T, labels, wantTimes, wantScores);
        continue;
      }
      for (int64_t t = 0; t < c.T;) {
        const float v = c.indicator[static_cast<size_t>(t * c.B + b)];
        if (v == 0) break;
        const int64_t L = static_cast<int64_t>(-v);
        bestPathOracle(probs, c.B, c.K, b, t, L, labels, wantTimes, wantScores);
        t += L;
      }
    }
    EXPECT_EQ(run.read("labels"), labels);
    // Steps past an item's sequences are not written by the layer and may hold anything, NaN
    // included: the expectation copied them, so they compare by their bits.
    EXPECT_TRUE(sameBits(times, wantTimes));
    EXPECT_TRUE(sameBits(scores, wantScores));
  }
}

TEST(SequenceCtc, AMalformedIndicatorFailsTheRunAndLeavesNoLabels) {
  LayerNetRun run;
  ASSERT_TRUE(run.load(ctcNet(4, 1, 3, true)));
  run.setInput("p", seededValues(12, 3, 0.0f, 1.0f));
  run.setInput("ind", {-3, 1, 1, 1});  // announces 3 steps, runs for 4
  testing::internal::CaptureStderr();
  int32_t status = 0;
  EXPECT_FALSE(run.forward(&status));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("equence length should be equal\n"), std::string::npos) << err;
  EXPECT_EQ(status, 255);
}

TEST(SequenceCtc, SettingsFromBothDescriptionPaths) {
  struct Case {
    const char *label;
    std::string block;
    float threshold;
    int32_t decodeType;
  } cases[] = {
      {"none", "", 0.7f, 0},
      {"thresholded", "ctc_param { threshold: 0.25 decode_type: best_path_thres }", 0.25f, 1},
      {"prefix", "ctc_param { decode_type: prefix_search }", 0.7f, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = ctcNet(3, 1, 2, false);
    text.insert(text.size() - 1, c.block + " ");
    LayerNetRun run;
    ASSERT_TRUE(run.load(text));
    auto *p = static_cast<CTCParameterBase *>(
        run.model()->findLayerParameter("ctc"));
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->threshold, c.threshold);
    EXPECT_EQ(p->decodeType, c.decodeType);
  }
  // The text map names the decoder by a whole, case-sensitive word.
  struct MapCase {
    const char *type;
    int32_t decodeType;
  } mapCases[] = {{"best_path", 0}, {"best_path_thres", 1}, {"prefix_search", 2}, {"Best_Path", 2}};
  for (const MapCase &c : mapCases) {
    SCOPED_TRACE(c.type);
    std::string text = ctcNet(3, 1, 2, false);
    text.insert(text.size() - 1, std::string("ctc_param { type: ") + c.type + " threshold: 0.5 } ");
    LayerNetRun run;
    ASSERT_TRUE(run.loadMap(text, {}));
    auto *p = static_cast<CTCParameterBase *>(run.model()->findLayerParameter("ctc"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->decodeType, c.decodeType);
    EXPECT_FLOAT_EQ(p->threshold, 0.5f);
  }
}

}  // namespace
}  // namespace yewwrapper_test
