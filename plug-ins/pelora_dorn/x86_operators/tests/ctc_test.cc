// CTC decoding: the best-path decoders on hand tables, the prefix search against an oracle that
// sums every path of every labelling, and the statuses of malformed indicators, unknown decoders
// and probabilities that would make the search grow without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "yew_x86_detect.h"
#include "x86_test_support.h"

namespace {

using yew_x86_test::kF32;
using yew_x86_test::kF64;

// Calls the CTC decoder through its C interface and compares labels, times, scores and status
// codes with values worked out by hand or by brute force. Most tests go through decode(), which
// builds the descriptors, converts double tables to the tested precision and returns the outputs
// widened back to double in a Decoded. wholeSequence() supplies the indicator for single columns,
// and labellingProbabilities() is the reference for the prefix search on columns of up to five
// steps. The shape and pointer test calls the library directly, because it has to pass mismatched
// descriptors and null pointers.
struct Decoded {
  // No test expects -100, so a status that was never filled in cannot pass for a real one.
  int status = -100;
  std::vector<double> labels, times, scores;
};

// indicator: T rows of N; probs: T x N x K. Outputs start as 77 so untouched entries show.
template <class T>
Decoded decode(int type, float threshold, int64_t steps, int64_t items, int64_t K,
               const std::vector<double> &indicator, const std::vector<double> &probs,
               int data_type = sizeof(T) == 4 ? kF32 : kF64) {
  // Extents go innermost first, so element (t, n) of a 2D table sits at t * items + n. One output
  // descriptor serves labels, times and scores. EXPECT is used because gtest's ASSERT macros
  // compile only in functions returning void.
  yew_x86_tensor_desc ind, prob, out;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_2d(data_type, items, steps, &ind));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_3d(data_type, K, items, steps, &prob));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_2d(data_type, items, steps, &out));
  // T fixes the storage while data_type fixes what the descriptors claim. StatusTable uses this to
  // present float buffers under type 91.
  std::vector<T> i(indicator.begin(), indicator.end()), p(probs.begin(), probs.end());
  const size_t n = size_t(steps * items);
  std::vector<T> labels(n, T(77)), times(n, T(77)), scores(n, T(77));
  const int ctx = 0;
  Decoded d;
  d.status = yew_x86_ctc_forward(&ctx, type, threshold, &ind, i.data(), &prob, p.data(), &out,
                                 labels.data(), times.data(), scores.data());
  d.labels.assign(labels.begin(), labels.end());
  d.times.assign(times.begin(), times.end());
  d.scores.assign(scores.begin(), scores.end());
  return d;
}

// A sequence opens with minus its length and continues with ones: 3 steps give {-3, 1, 1}. Zero
// steps give an empty vector, which is why the write to element 0 is conditional.
std::vector<double> wholeSequence(int64_t steps) {
  std::vector<double> ind(size_t(steps), 1.0);
  if (steps) ind[0] = -double(steps);
  return ind;
}

// times and scores need as many entries as labels, since the test walks labels.size() rows and
// indexes all three with the same r.
struct HandCase {
  const char *what;
  int type;
  float threshold;
  int64_t K;
  std::vector<double> probs;  // one column, T = size / K
  std::vector<double> labels, times, scores;  // expected rows of the column (-1 / 77 pad)
};

// Each step is K probabilities with the blank first. In "a a blank a" the winners are 1, 1, 0, 1:
// the first run keeps its better step 1 with 0.9, the blank separates the last step, so label 1
// appears twice, timed 1 and 3. Type 1 instead ends a run at a step whose blank reaches the
// threshold and picks the class with the largest single probability: in the four-step case class 1
// wins with 0.8, although class 2 has the larger sum, 1.3 against 1.1.
TEST(CtcBestPath, HandTables) {
  const double u = 77;  // not written
  // The boundary case stores 0.7f in the table too: 0.7 as a double lies slightly above 0.7f, so
  // the double run would miss exact equality. With one class, the runs at steps 0 and 2 still take
  // a row each, closed at step 1 and at the end, hence times 1 and 2 beside label -1.
  const HandCase cases[] = {
      {"blank wins every step", 0, 0, 2, {0.6, 0.4, 0.6, 0.4, 0.6, 0.4}, {-1, -1, -1},
       {u, u, u}, {u, u, u}},
      {"one label over three steps", 0, 0, 2, {0.1, 0.9, 0.1, 0.9, 0.1, 0.9}, {1, -1, -1},
       {0, u, u}, {0.9, u, u}},
      {"equal maxima keep the lower class", 0, 0, 3, {0.2, 0.4, 0.4}, {1}, {0}, {0.4}},
      {"0.5 does not stop the scan", 0, 0, 3, {0.0, 0.5, 0.6}, {2}, {0}, {0.6}},
      {"0.51 stops the scan", 0, 0, 3, {0.0, 0.51, 0.6}, {1}, {0}, {0.51}},
      {"a a blank a: two labels, the run timed at its best step", 0, 0, 2,
       {0.2, 0.8, 0.1, 0.9, 0.9, 0.1, 0.3, 0.7}, {1, 1, -1, -1}, {1, 3, u, u},
       {0.9, 0.7, u, u}},
      {"a b: each with its own time and score", 0, 0, 3, {0.1, 0.8, 0.1, 0.1, 0.2, 0.7},
       {1, 2}, {0, 1}, {0.8, 0.7}},
      {"threshold: blank exactly at it is a blank step", 1, 0.7f, 2,
       {0.2, 0.8, 0.7f, 0.3, 0.9, 0.1}, {1, -1, -1}, {1, u, u}, {0.8, u, u}},
      {"threshold: a run reaching the end is timed at the last step", 1, 0.7f, 3,
       {0.9, 0.05, 0.05, 0.3, 0.2, 0.5, 0.1, 0.8, 0.1, 0.2, 0.1, 0.7},
       {1, -1, -1, -1}, {3, u, u, u}, {0.8, u, u, u}},
      {"threshold: one class only gives label -1 with score -1", 1, 0.7f, 1, {0.5, 0.9, 0.1},
       {-1, -1, -1}, {1, 2, u}, {-1, -1, u}},
      {"threshold: NaN blank counts as below", 1, 0.7f, 2, {NAN, 0.4, 0.9, 0.1},
       {1, -1}, {1, u}, {0.4, u}},
  };
  for (const HandCase &c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t steps = int64_t(c.probs.size()) / c.K;
    for (int precision = 0; precision < 2; ++precision) {
      const Decoded d =
          precision ? decode<double>(c.type, c.threshold, steps, 1, c.K, wholeSequence(steps), c.probs)
                    : decode<float>(c.type, c.threshold, steps, 1, c.K, wholeSequence(steps), c.probs);
      ASSERT_EQ(0, d.status);
      // Labels and times are small integers, exact in both types. Scores need the tolerance
      // because 0.9 as a float is about 2e-8 away from the double.
      const double tol = precision ? 1e-12 : 1e-6;
      for (size_t r = 0; r < c.labels.size(); ++r) {
        EXPECT_EQ(c.labels[r], d.labels[r]) << "row " << r;
        EXPECT_EQ(c.times[r], d.times[r]) << "row " << r;
        EXPECT_NEAR(c.scores[r], d.scores[r], tol) << "row " << r;
      }
    }
  }
}

TEST(CtcBestPath, SequencesInOneColumnAndEmptyItems) {
  // Column 0: sequences of 2 and 3 steps, each "a"; column 1 is unused (0 in row 0).
  const std::vector<double> ind = {-2, 0, 1, 0, -3, 0, 1, 0, 1, 0};
  std::vector<double> probs;
  for (int t = 0; t < 5; ++t) probs.insert(probs.end(), {0.1, 0.9, 0.5, 0.5});
  const Decoded d = decode<float>(0, 0, 5, 2, 2, ind, probs);
  ASSERT_EQ(0, d.status);
  // Labels start at the first row of their own sequence: row 0 for the first, row 2 for the
  // second, which is element 2 * 2 + 0 = 4 of the flattened table. Class 1 wins all five steps, so
  // treating them as one sequence would give a single label.
  const std::vector<double> want = {1, -1, -1, -1, 1, -1, -1, -1, -1, -1};
  EXPECT_EQ(want, d.labels);
  EXPECT_EQ(0, d.times[4]);  // time within the second sequence
}

// Sum over every path of its probability, per collapsed labelling.
std::map<std::vector<int>, double> labellingProbabilities(const std::vector<double> &probs,
                                                          int steps, int K) {
  // Visits all K^steps paths, 243 for 3 classes and 5 steps, so both must stay small for the int
  // counter and the running time.
  std::map<std::vector<int>, double> sums;
  int paths = 1;
  for (int t = 0; t < steps; ++t) paths *= K;
  for (int code = 0; code < paths; ++code) {
    std::vector<int> path(static_cast<size_t>(steps));
    double p = 1;
    // code is read as a base-K number with step 0 as the lowest digit: with K 3, code 5 is class 2
    // at step 0 and class 1 at step 1.
    for (int t = 0, c = code; t < steps; ++t, c /= K) {
      path[size_t(t)] = c % K;
      p *= probs[size_t(t * K + c % K)];
    }
    std::vector<int> labels;
    // The comparison is with the previous step, not the previous label, so 1 1 collapses to {1}
    // while 1 0 1 stays {1, 1}.
    for (int t = 0; t < steps; ++t)
      if (path[size_t(t)] != 0 && (t == 0 || path[size_t(t)] != path[size_t(t - 1)]))
        labels.push_back(path[size_t(t)]);
    // For two steps of {0.4, 0.6}, {1} collects 0.36 + 0.24 + 0.24 = 0.84 and the empty labelling
    // gets 0.16.
    sums[labels] += p;
  }
  return sums;
}

// Decodes random columns in one batch, then ranks the labellings of each column by brute force and
// requires the decoder's answer to be the top one. Mixing lengths in a batch also checks that
// decoding stops at the end of each column.
template <class T>
void prefixSearchAgainstOracle(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0.01, 1.0);
  constexpr int kSteps = 5;
  int compared = 0;
  for (int K = 1; K <= 3; ++K) {
    // One class leaves just the empty labelling to find, so few items are drawn there; 20 + 240 +
    // 240 gives the 500 expected at the end.
    const int items = K == 1 ? 20 : 240;
    // Each item has its own length in 1..5, then 0 ends its column.
    std::vector<int> lengths(static_cast<size_t>(items));
    std::vector<double> ind(size_t(kSteps * items), 0.0), probs(size_t(kSteps * items * K));
    for (int i = 0; i < items; ++i) {
      lengths[size_t(i)] = 1 + int(rng() % kSteps);
      ind[size_t(i)] = -lengths[size_t(i)];
      for (int t = 1; t < lengths[size_t(i)]; ++t) ind[size_t(t * items + i)] = 1;
      for (int t = 0; t < kSteps; ++t) {
        double sum = 0;
        // Draws start at 0.01, so the sum cannot be zero and the division below turns the step
        // into a distribution.
        for (int k = 0; k < K; ++k) sum += probs[size_t((t * items + i) * K + k)] = value(rng);
        for (int k = 0; k < K; ++k) probs[size_t((t * items + i) * K + k)] /= sum;
      }
    }
    // A threshold above 1 never splits: each sequence is one segment.
    const Decoded d = decode<T>(2, 2.0f, kSteps, items, K, ind, probs);
    ASSERT_EQ(0, d.status);
    for (int i = 0; i < items; ++i) {
      const int L = lengths[size_t(i)];
      // Values are rounded through T first, so the oracle ranks what the decoder received and not
      // the doubles they came from.
      std::vector<double> column;
      for (int t = 0; t < L; ++t)
        for (int k = 0; k < K; ++k)
          column.push_back(double(T(probs[size_t((t * items + i) * K + k)])));
      const auto sums = labellingProbabilities(column, L, K);
      std::vector<std::pair<double, std::vector<int>>> ranked;
      for (const auto &s : sums) ranked.push_back({s.second, s.first});
      // Sorting through reverse iterators gives descending order, probability first, so ranked[0]
      // is the winner.
      std::sort(ranked.rbegin(), ranked.rend());
      std::vector<int> got;
      // Rows past the item's length must hold -1, not the 77 fill. Within the length, negative
      // rows are padding and the others form the answer.
      for (int t = 0; t < kSteps; ++t) {
        const double l = d.labels[size_t(t * items + i)];
        if (t >= L) {
          EXPECT_EQ(-1, l) << "item " << i << " row " << t;
        } else if (l >= 0) {
          got.push_back(int(l));
        }
      }
      // Near ties within the decoder's rounding may go either way; the winner must be one.
      const double tol = sizeof(T) == 4 ? 1e-5 : 1e-12;
      bool matched = got == ranked[0].second;
      for (size_t r = 1; !matched && r < ranked.size() && ranked[0].first - ranked[r].first <= tol;
           ++r)
        matched = got == ranked[r].second;
      EXPECT_TRUE(matched) << "K " << K << " item " << i << " best p " << ranked[0].first;
      ++compared;
    }
    EXPECT_EQ(77, d.times[0]);  // the prefix search writes labels only
    EXPECT_EQ(77, d.scores[0]);
  }
  // Keeps the test from passing after a change to the loops that leaves items uncompared.
  EXPECT_EQ(500, compared);
}

TEST(CtcPrefixSearch, MostProbableLabellingFloat) { prefixSearchAgainstOracle<float>(51); }
TEST(CtcPrefixSearch, MostProbableLabellingDouble) { prefixSearchAgainstOracle<double>(52); }

TEST(CtcPrefixSearch, SegmentsBetweenBlankSteps) {
  // Step 2's blank (0.95) is at the threshold's side: two segments, "1" then "2".
  const std::vector<double> probs = {0.1, 0.8, 0.1, 0.2, 0.7, 0.1, 0.95, 0.03, 0.02,
                                     0.1, 0.1, 0.8, 0.2, 0.1, 0.7};
  // Each segment settles on its label with probability 0.79: for steps 0 and 1, label 1 gets 0.56
  // from 1 1, 0.16 from 1 blank and 0.07 from blank 1. The results are packed from row 0, so the
  // blank step leaves no gap.
  const Decoded d = decode<double>(2, 0.9f, 5, 1, 3, wholeSequence(5), probs);
  ASSERT_EQ(0, d.status);
  EXPECT_EQ((std::vector<double>{1, 2, -1, -1, -1}), d.labels);
  EXPECT_EQ(std::vector<double>(5, 77), d.times);

  // Nothing above 0.0001 and one class only: no labels.
  const Decoded faint = decode<float>(2, 2.0f, 2, 1, 2, wholeSequence(2), {1, 0.00005, 1, 0.0001});
  EXPECT_EQ(0, faint.status);
  EXPECT_EQ((std::vector<double>{-1, -1}), faint.labels);
  const Decoded single = decode<float>(2, 2.0f, 2, 1, 1, wholeSequence(2), {0.5, 0.5});
  EXPECT_EQ((std::vector<double>{-1, -1}), single.labels);
}

TEST(CtcPrefixSearch, SearchesThatWouldNotEndAreBounded) {
  // Near-uniform steps over many classes leave countless prefixes above the best labelling, and
  // values that are no distribution can do worse: the search is refused once its queue or its
  // work passes the bounds, instead of growing for as long as memory and time last.
  const int64_t steps = 30, K = 10;
  // Each of the 10^30 paths has probability 1e-30, so no path stands out to end the search early.
  const std::vector<double> uniform(size_t(steps * K), 0.1);
  const Decoded d = decode<double>(2, 2.0f, steps, 1, K, wholeSequence(steps), uniform);
  EXPECT_EQ(7, d.status);
  // The blank is -0.5 on even steps and v may exceed 1 or be NaN, so products can grow or change
  // sign as a prefix gets longer. Either status is accepted.
  for (double v : {3.0, 1e30, double(NAN)}) {
    std::vector<double> wild;
    for (int64_t t = 0; t < steps; ++t) {
      wild.push_back(t % 2 ? 0.5 : -0.5);
      for (int64_t k = 1; k < K; ++k) wild.push_back(k % 3 ? v : 0.2);
    }
    const Decoded w = decode<float>(2, 2.0f, steps, 1, K, wholeSequence(steps), wild);
    EXPECT_TRUE(w.status == 0 || w.status == 7) << v << ": " << w.status;
    // This runs for both statuses, and the 77 fill would fail it, so even a refused search must
    // leave -1 or a class number in each row.
    for (size_t r = 0; r < w.labels.size(); ++r)
      EXPECT_TRUE(w.labels[r] >= -1 && w.labels[r] < K) << r;
  }
}

struct StatusRow {
  const char *what;
  int type;
  std::vector<double> indicator;  // one column of 3 steps, K = 2
  int data_type;
  int status;
};

TEST(CtcForward, StatusTable) {
  const std::vector<double> probs = {0.1, 0.9, 0.1, 0.9, 0.1, 0.9};
  // The 255 rows have an opener that disagrees with its run: -4 claims four steps where three
  // exist, and NaN at step 2 cuts the run after -3 to two steps. -3.5 passes because it is cut to
  // 3.
  const StatusRow rows[] = {
      {"exact fit: one sequence of 3", 0, {-3, 1, 1}, kF32, 0},
      {"opener one past its run", 0, {-4, 1, 1}, kF32, 255},
      {"opener one short of its run", 0, {-2, 1, 1}, kF32, 255},
      {"positive opener", 0, {3, 1, 1}, kF32, 255},
      {"NaN opener", 0, {NAN, 1, 1}, kF64, 255},
      {"huge opener", 0, {-1e30, 1, 1}, kF64, 255},
      {"fractional opener truncates", 0, {-3.5, 1, 1}, kF32, 0},
      {"NaN inside the run ends it", 0, {-3, 1, NAN}, kF32, 255},
      {"unknown decode type 3", 3, {-3, 1, 1}, kF32, 7},
      {"unknown decode type -1", -1, {-3, 1, 1}, kF64, 7},
      {"half-precision data", 0, {-3, 1, 1}, 91, 1},
  };
  for (const StatusRow &r : rows) {
    SCOPED_TRACE(r.what);
    // gtest allows one stderr capture at a time, so each row must close its own before the next
    // begins.
    testing::internal::CaptureStderr();
    const Decoded d = r.data_type == kF64
                          ? decode<double>(r.type, 0, 3, 1, 2, r.indicator, probs)
                          : decode<float>(r.type, 0, 3, 1, 2, r.indicator, probs, r.data_type);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, d.status);
    if (r.status != 0) {
      EXPECT_EQ(std::vector<double>(3, 77), d.labels) << "a refusal writes nothing";
    }
    // The message belongs to status 255 alone; the other refusals and the successes must print
    // nothing.
    EXPECT_EQ(r.status == 255 ? "equence length should be equal\n" : "", log);
  }
}

TEST(CtcForward, ShapesAndPointers) {
  // The base shapes are T 3, N 2 and K 4. bad is rebuilt for each property so that it departs from
  // the good descriptor in that one respect, which ties the 7 to it.
  yew_x86_tensor_desc ind, prob, out, bad;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 2, 3, &ind));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 4, 2, 3, &prob));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 2, 3, &out));
  EXPECT_EQ(0, yew_x86_ctc_check(&ind, &prob, &out));
  EXPECT_EQ(7, yew_x86_ctc_check(nullptr, &prob, &out));
  EXPECT_EQ(7, yew_x86_ctc_check(&ind, &prob, nullptr));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 3, 3, &bad));  // N one past
  EXPECT_EQ(7, yew_x86_ctc_check(&bad, &prob, &out));
  EXPECT_EQ(7, yew_x86_ctc_check(&ind, &prob, &bad));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 2, 4, &bad));  // T one past
  EXPECT_EQ(7, yew_x86_ctc_check(&bad, &prob, &out));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF64, 4, 2, 3, &bad));  // type differs
  EXPECT_EQ(7, yew_x86_ctc_check(&ind, &bad, &out));
  // The first two extents equal those of ind, so comparing extents alone would not notice the
  // third dimension.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 2, 3, 1, &bad));  // 3 dims where 2 belong
  EXPECT_EQ(7, yew_x86_ctc_check(&bad, &prob, &out));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(91, 2, 3, &bad));
  EXPECT_EQ(7, yew_x86_ctc_check(&bad, &prob, &out));

  const int ctx = 0;
  EXPECT_EQ(0, yew_x86_ctc_check_args(&ctx, &ind, &prob, &out));
  EXPECT_EQ(7, yew_x86_ctc_check_args(nullptr, &ind, &prob, &out));

  // The forward takes T and N from the probabilities: an indicator of another extent is refused
  // instead of being read past its end.
  std::vector<float> indicator(6, 1.0f), probs(24, 0.25f), labels(6, 77.0f);
  // Both columns open a sequence of 3, which the ones in rows 1 and 2 complete. The data are
  // therefore valid, and the refusals below come from shapes or pointers.
  indicator[0] = indicator[1] = -3;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 1, 3, &bad));
  EXPECT_EQ(7, yew_x86_ctc_forward(&ctx, 0, 0, &bad, indicator.data(), &prob, probs.data(), &out,
                                   labels.data(), nullptr, nullptr));
  EXPECT_EQ(7, yew_x86_ctc_forward(&ctx, 0, 0, &ind, indicator.data(), &prob, probs.data(), &out,
                                   nullptr, nullptr, nullptr));
  // This shape needs 8 label entries while the buffer holds 6.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 2, 4, &bad));  // outputs one row past
  EXPECT_EQ(7, yew_x86_ctc_forward(&ctx, 0, 0, &ind, indicator.data(), &prob, probs.data(), &bad,
                                   labels.data(), nullptr, nullptr));
  EXPECT_EQ(std::vector<float>(6, 77.0f), labels);
  // Times and scores may be absent.
  EXPECT_EQ(0, yew_x86_ctc_forward(&ctx, 1, 0.5f, &ind, indicator.data(), &prob, probs.data(),
                                   &out, labels.data(), nullptr, nullptr));
  // Classes 0: nothing to read the blank from.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 0, 2, 3, &bad));
  EXPECT_EQ(7, yew_x86_ctc_forward(&ctx, 0, 0, &ind, indicator.data(), &bad, probs.data(), &out,
                                   labels.data(), nullptr, nullptr));
  // T x N = 0 writes nothing and succeeds.
  labels.assign(6, 77.0f);
  // Only N is zero; T stays 3 and K stays 4. ind0 also serves as the output shape.
  yew_x86_tensor_desc ind0, prob0;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 0, 3, &ind0));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 4, 0, 3, &prob0));
  EXPECT_EQ(0, yew_x86_ctc_forward(&ctx, 0, 0, &ind0, indicator.data(), &prob0, probs.data(), &ind0,
                                   labels.data(), nullptr, nullptr));
  EXPECT_EQ(std::vector<float>(6, 77.0f), labels);
}

}  // namespace
