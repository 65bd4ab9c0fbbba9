// The normalisation, scaling and reduction layer types, run through the x86 backend by both
// description paths and compared with plain double-precision references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layers/layer.h"
#include "normalisation_support.h"
#include "parameters/lrn_base_param.h"
#include "x86_arm/cpumodel.h"
#include "x86_arm/layers/lrn_x86_arm.h"
#include "x86_arm/parameters/bn_x86_arm_param.h"
#include "x86_test_support.h"

namespace yewwrapper_test {
namespace {

using Values = std::vector<float>;
using Reference = std::function<std::vector<double>(const Values &x, Shape s, const Values &w)>;

constexpr Path kPaths[] = {Path::Caffe, Path::Map};

// Describes a net with one layer named l that reads data. Weights and parameter lookups in the
// tests go by that name. Passing "data" as the top makes the layer run in place.
std::string oneLayer(const std::string &type, const std::string &settings, Shape s,
                     const std::string &top = "out") {
  return describe({{"data", s}}, "layer { name: \"l\" type: \"" + type +
                                     "\" bottom: \"data\" top: \"" + top + "\" " + settings + " }");
}

// Per-channel affine map y = (x - mean[c]) * f[c] + shift[c].
std::vector<double> channelAffine(const Values &x, Shape s, const std::vector<double> &mean,
                                  const std::vector<double> &f, const std::vector<double> &shift) {
  std::vector<double> y(x.size());
  for (int64_t n = 0; n < s.n; ++n)
    for (int64_t c = 0; c < s.c; ++c)
      for (int64_t i = 0; i < s.h * s.w; ++i) {
        // at() gives the start of the plane for item n and channel c. A plane is contiguous, so
        // one index over H x W values replaces separate row and column loops.
        const size_t k = s.at(n, c, 0, 0) + static_cast<size_t>(i);
        y[k] = (x[k] - mean[c]) * f[c] + shift[c];
      }
  return y;
}

// Mean and population variance per channel over N, H and W.
void channelStats(const Values &x, Shape s, std::vector<double> &mean, std::vector<double> &var) {
  mean.assign(s.c, 0.0);
  var.assign(s.c, 0.0);
  // The number of values behind one channel's statistics: for a shape of 2, 3, 5, 7 that is 2 x 5
  // x 7 = 70. The variance is divided by this same number, not by one less, and its loop needs the
  // finished mean, hence two walks over the data.
  const double m = static_cast<double>(s.n * s.h * s.w);
  for (int64_t c = 0; c < s.c; ++c) {
    for (int64_t n = 0; n < s.n; ++n)
      for (int64_t i = 0; i < s.h * s.w; ++i) mean[c] += x[s.at(n, c, 0, 0) + i];
    mean[c] /= m;
    for (int64_t n = 0; n < s.n; ++n)
      for (int64_t i = 0; i < s.h * s.w; ++i) {
        const double d = x[s.at(n, c, 0, 0) + i] - mean[c];
        var[c] += d * d;
      }
    var[c] /= m;
  }
}

// Expects four runs of C weights: factor, shift, mean and variance. With C = 3 the factors are
// w[0..2], the shifts w[3..5], the means w[6..8] and the variances w[9..11]. Without stored
// statistics the last two runs are ignored and the values come from the input, though the weights
// still have to be present in the layer's blob.
Reference bnReference(bool stored, double eps) {
  // Captures by value because the returned function is called after this factory has ended and its
  // parameters are gone.
  return [=](const Values &x, Shape s, const Values &w) {
    std::vector<double> mean, var;
    if (stored) {
      mean.assign(w.begin() + 2 * s.c, w.begin() + 3 * s.c);
      var.assign(w.begin() + 3 * s.c, w.begin() + 4 * s.c);
    } else {
      channelStats(x, s, mean, var);
    }
    std::vector<double> f(s.c), shift(w.begin() + s.c, w.begin() + 2 * s.c);
    // The epsilon is added to the variance inside the root, which keeps the factor finite for a
    // constant channel.
    for (int64_t c = 0; c < s.c; ++c) f[c] = w[c] / std::sqrt(var[c] + eps);
    return channelAffine(x, s, mean, f, shift);
  };
}

Reference batchNormReference(double eps) {
  return [=](const Values &x, Shape s, const Values &w) {
    // The weights are C mean sums, C variance sums and one divisor, 2 C + 1 in all: 35 for 17
    // channels, with the divisor at w[34]. A divisor of 2 halves both sums.
    const double factor = w[2 * s.c];
    std::vector<double> mean(s.c), f(s.c), zero(s.c, 0.0);
    for (int64_t c = 0; c < s.c; ++c) {
      // A divisor of 0 means no statistics yet, so mean and variance are taken as 0 instead of
      // dividing by it. The output is then x / sqrt(eps), for example 10 x with an epsilon of
      // 0.01.
      mean[c] = factor != 0 ? w[c] / factor : 0.0;
      f[c] = 1.0 / std::sqrt((factor != 0 ? w[s.c + c] / factor : 0.0) + eps);
    }
    return channelAffine(x, s, mean, f, zero);
  };
}

// Across: k + alpha / L x the sum of squares over channels c - (L-1)/2 .. c + L/2. Within: 1 +
// alpha x the mean of squares over an L x L window that counts the zero padding.
Reference lrnReference(bool within, int64_t L, double alpha, double beta, double k) {
  return [=](const Values &x, Shape s, const Values &) {
    std::vector<double> y(x.size());
    // An odd window is centred: L = 5 gives 2 before and 2 after. An even one leans towards the
    // higher index: L = 4 gives 1 before and 2 after. Integer division does both.
    const int64_t pre = (L - 1) / 2, post = L / 2;
    for (int64_t n = 0; n < s.n; ++n)
      for (int64_t c = 0; c < s.c; ++c)
        for (int64_t h = 0; h < s.h; ++h)
          for (int64_t v = 0; v < s.w; ++v) {
            double sum = 0;
            if (within) {
              for (int64_t hh = h - pre; hh <= h + post; ++hh)
                for (int64_t vv = v - pre; vv <= v + post; ++vv)
                  if (hh >= 0 && hh < s.h && vv >= 0 && vv < s.w) {
                    const double t = x[s.at(n, c, hh, vv)];
                    sum += t * t;
                  }
            } else {
              // Channels outside the tensor add nothing, but the divisor below stays L. With 3
              // channels and L = 7 the window covers all the channels from any position, and the
              // sum is still divided by 7.
              for (int64_t cc = c - pre; cc <= c + post; ++cc)
                if (cc >= 0 && cc < s.c) {
                  const double t = x[s.at(n, cc, h, v)];
                  sum += t * t;
                }
            }
            // The window area is L x L even at a corner, where with L = 3 only 4 of the 9
            // positions lie inside the plane. The parameter k takes part only in the form across
            // channels; within a channel the constant is 1.
            const double scale = within ? 1.0 + alpha * sum / static_cast<double>(L * L)
                                        : k + alpha / static_cast<double>(L) * sum;
            y[s.at(n, c, h, v)] = x[s.at(n, c, h, v)] * std::pow(scale, -beta);
          }
    return y;
  };
}

Reference normalizeReference(double coeff) {
  return [=](const Values &x, Shape s, const Values &) {
    std::vector<double> y(x.size());
    // One norm spans all the values of a batch item, not one per channel: a shape of 3, 4, 3, 5
    // has items of 60 values.
    const size_t per = x.size() / static_cast<size_t>(s.n);
    for (size_t n = 0; n < static_cast<size_t>(s.n); ++n) {
      double sq = 0;
      for (size_t i = 0; i < per; ++i) sq += double(x[n * per + i]) * x[n * per + i];
      // The small constant sits inside the root, so an all-zero item divides 0 by 1e-6 and gives 0
      // rather than NaN. A coefficient of 0 turns the whole output to 0.
      for (size_t i = 0; i < per; ++i)
        y[n * per + i] = x[n * per + i] * coeff / std::sqrt(sq + 1e-12);
    }
    return y;
  };
}

Reference instanceNormReference(bool affine, double eps) {
  return [=](const Values &x, Shape s, const Values &w) {
    std::vector<double> y(x.size());
    const int64_t plane = s.h * s.w;
    for (int64_t n = 0; n < s.n; ++n)
      for (int64_t c = 0; c < s.c; ++c) {
        // Statistics belong to one plane, so they are taken afresh for each pair of item and
        // channel and not shared across the batch as in channelStats. The variance is again
        // divided by the full plane size.
        const size_t base = s.at(n, c, 0, 0);
        double mean = 0, var = 0;
        for (int64_t i = 0; i < plane; ++i) mean += x[base + i];
        mean /= plane;
        for (int64_t i = 0; i < plane; ++i) var += (x[base + i] - mean) * (x[base + i] - mean);
        var /= plane;
        for (int64_t i = 0; i < plane; ++i) {
          const double r = (x[base + i] - mean) / std::sqrt(var + eps);
          // The affine weights are C factors followed by C shifts: with 4 channels, channel 1 uses
          // w[1] and w[5]. Without affine w may be empty and is not read.
          y[base + i] = affine ? r * w[c] + w[s.c + c] : r;
        }
      }
    return y;
  };
}

Reference zxybnReference(double eps) {
  return [=](const Values &x, Shape s, const Values &w) {
    // Uses the same four runs of C weights as the stored form of bnReference: factor, bias, mean,
    // variance. There is no variant that takes its statistics from the input.
    std::vector<double> mean(w.begin() + 2 * s.c, w.begin() + 3 * s.c), f(s.c),
        bias(w.begin() + s.c, w.begin() + 2 * s.c);
    for (int64_t c = 0; c < s.c; ++c) f[c] = w[c] / std::sqrt(w[3 * s.c + c] + eps);
    return channelAffine(x, s, mean, f, bias);
  };
}

// Factor (and bias) per slice of the N, C, H, W positions from axis over count axes.
Reference scaleReference(int axis, int count, bool bias) {
  return [=](const Values &x, Shape s, const Values &w) {
    const int64_t d[4] = {s.n, s.c, s.h, s.w};
    // slices is the number of separate factors and inner the number of neighbouring values that
    // share one. For a shape of 2, 3, 4, 5 with axis 1 and count 1 that is 3 slices of 20 values;
    // axis 2 and count 2 gives 20 slices of 1 value.
    int64_t slices = 1, inner = 1;
    for (int i = axis; i < axis + count; ++i) slices *= d[i];
    for (int i = axis + count; i < 4; ++i) inner *= d[i];
    std::vector<double> y(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
      // The remainder makes the factors start again for each outer position. With 3 slices of 20
      // values, k = 25 gives slice 1, while k = 65, in the second batch item, gives 65 / 20 = 3
      // and so slice 0. The biases follow the factors, so slice 1 has its bias at w[4].
      const size_t j = (k / static_cast<size_t>(inner)) % static_cast<size_t>(slices);
      y[k] = double(x[k]) * w[j] + (bias ? w[slices + j] : 0.0);
    }
    return y;
  };
}

// Mean or sample variance over the flagged outer-first dims, keeping them as 1.
Reference statisticsReference(std::vector<int> reduced, bool variance) {
  return [=](const Values &x, Shape s, const Values &) {
    const int64_t d[4] = {s.n, s.c, s.h, s.w};
    bool flag[4] = {false, false, false, false};
    for (int r : reduced) flag[r] = true;
    int64_t od[4];
    // A reduced dimension stays in the shape with extent 1, so the output keeps four dimensions:
    // reducing C of 4, 3, 8, 2 gives 4, 1, 8, 2 and 64 results.
    for (int i = 0; i < 4; ++i) od[i] = flag[i] ? 1 : d[i];
    const size_t outCount = static_cast<size_t>(od[0] * od[1] * od[2] * od[3]);
    std::vector<double> sum(outCount, 0.0), sq(outCount, 0.0), m(outCount, 0.0);
    std::vector<double> count(outCount, 0.0);
    auto outIndex = [&](int64_t n, int64_t c, int64_t h, int64_t w) {
      // Sets the coordinate of a reduced dimension to 0, so the inputs that differ only in reduced
      // dimensions land on the same output element.
      const int64_t i[4] = {flag[0] ? 0 : n, flag[1] ? 0 : c, flag[2] ? 0 : h, flag[3] ? 0 : w};
      return static_cast<size_t>(((i[0] * od[1] + i[1]) * od[2] + i[2]) * od[3] + i[3]);
    };
    // The second pass measures distances from the mean, which is known only once the first pass
    // has finished the sums and counts for the whole tensor.
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t n = 0; n < s.n; ++n)
        for (int64_t c = 0; c < s.c; ++c)
          for (int64_t h = 0; h < s.h; ++h)
            for (int64_t w = 0; w < s.w; ++w) {
              const size_t o = outIndex(n, c, h, w);
              const double v = x[s.at(n, c, h, w)];
              if (pass == 0) {
                sum[o] += v;
                count[o] += 1;
              } else {
                sq[o] += (v - sum[o] / count[o]) * (v - sum[o] / count[o]);
              }
            }
    for (size_t o = 0; o < outCount; ++o)
      m[o] = variance ? sq[o] / (count[o] - 1) : sum[o] / count[o];
    return m;
  };
}

// With alpha 1 and beta 0 this is the identity; the rows that use it so ask for a tolerance of 0,
// an exact copy.
Reference copyReference(double alpha, double beta) {
  return [=](const Values &x, Shape, const Values &) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = alpha * x[i] + beta;
    return y;
  };
}

void expectNear(const Values &got, const std::vector<double> &want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  size_t bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    // The limit is absolute for values up to 1 and relative above that. With a tolerance of 1e-4,
    // an expected 0.01 may be off by 1e-4 and an expected 50 by 0.005.
    const double limit = tolerance * std::max(1.0, std::fabs(want[i]));
    // Written as a negated comparison so that a NaN result, for which the comparison is false,
    // counts as a mismatch. The loop stops after five of them to keep the output short.
    if (!(std::fabs(got[i] - want[i]) <= limit)) {
      ++bad;
      ADD_FAILURE() << "element " << i << ": " << got[i] << " want " << want[i];
    }
  }
}

// One layer run against a reference. The weights have to be in the order that both the layer and
// the reference read, since the same array goes to each.
struct NumericRow {
  const char *label;
  const char *type;
  std::string settings;
  Shape shape;
  Values weights;  // empty: none
  Reference reference;
  double tolerance;
  // Needed only when the layer changes the shape. An empty initialiser leaves n at 0, which the
  // test takes as the sign to expect the input's shape.
  Shape outShape;  // {0,...}: the input's
  // Makes the top the same blob as the bottom, so a kernel that reads a value after overwriting it
  // gives wrong results here.
  bool inPlace;
};

std::vector<NumericRow> numericRows() {
  // Used for the variance weights. They go under a square root, so they are drawn from 0.2 to 3.0
  // and cannot be negative.
  const auto positive = [](size_t n, unsigned seed) {
    return yew_x86_test::randomFloats(n, seed, 0.2f, 3.0f);
  };
  // Joins the runs of a weight blob in the order given, for example factor, shift, mean and
  // variance for BN.
  const auto concat = [](std::initializer_list<Values> parts) {
    Values all;
    for (const Values &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  using yew_x86_test::randomFloats;
  // Weight counts follow from shape and settings. Scale over 5 channels with bias takes 5 + 5 = 10
  // values, over H and W of 4 x 5 it takes 20, and axis -3 counts from the end of the four axes to
  // C, so with every later axis it takes 3 x 4 x 5 = 60. Changing a row's shape means changing its
  // weights as well.
  return {
      {"BN batch statistics (the default)",
       "BN",
       "bn_param { var_eps: 1e-5 }",
       {2, 3, 5, 7},
       concat({randomFloats(3, 1), randomFloats(3, 2), randomFloats(3, 3), positive(3, 4)}),
       bnReference(false, 1e-5),
       1e-4,
       {},
       false},
      {"BN stored statistics, in place",
       "BN",
       "bn_param { moving_average: true var_eps: 1e-5 }",
       {3, 5, 1, 9},
       concat({randomFloats(5, 5), randomFloats(5, 6), randomFloats(5, 7), positive(5, 8)}),
       bnReference(true, 1e-5),
       1e-4,
       {},
       true},
      {"BatchNorm stored statistics over a factor",
       "BatchNorm",
       "",
       {2, 17, 3, 3},
       concat({randomFloats(17, 9), positive(17, 10), {2.0f}}),
       batchNormReference(1e-5),
       1e-4,
       {},
       false},
      {"BatchNorm before any statistics (factor 0)",
       "BatchNorm",
       "batch_norm_param { eps: 0.01 }",
       {1, 4, 2, 5},
       concat({randomFloats(4, 11), positive(4, 12), {0.0f}}),
       batchNormReference(0.01),
       1e-4,
       {},
       true},
      {"LRN across, 5 channels",
       "LRN",
       "lrn_param { local_size: 5 alpha: 0.5 beta: 0.75 }",
       {2, 7, 3, 5},
       {},
       lrnReference(false, 5, 0.5, 0.75, 1.0),
       2e-4,
       {},
       false},
      {"LRN across, even window, k 2",
       "LRN",
       "lrn_param { local_size: 4 alpha: 0.3 beta: 0.6 k: 2 }",
       {1, 9, 2, 3},
       {},
       lrnReference(false, 4, 0.3, 0.6, 2.0),
       1e-4,
       {},
       true},
      {"LRN across, window wider than the channels",
       "LRN",
       "lrn_param { local_size: 7 alpha: 2 beta: 0.5 }",
       {2, 3, 1, 17},
       {},
       lrnReference(false, 7, 2.0, 0.5, 1.0),
       1e-4,
       {},
       false},
      {"LRN within a channel",
       "LRN",
       "lrn_param { norm_region: WITHIN_CHANNEL local_size: 3 alpha: 0.4 beta: 0.75 }",
       {2, 3, 5, 6},
       {},
       lrnReference(true, 3, 0.4, 0.75, 1.0),
       1e-4,
       {},
       false},
      {"Normalize with a coefficient",
       "Normalize",
       "normalize_param { coeff: 2.5 }",
       {3, 4, 3, 5},
       {},
       normalizeReference(2.5),
       1e-4,
       {},
       false},
      {"Normalize without coeff writes zeros",
       "Normalize",
       "",
       {2, 3, 1, 9},
       {},
       normalizeReference(0.0),
       1e-6,
       {},
       true},
      {"InstanceNorm, planes of fewer than 8",
       "InstanceNorm",
       "instance_norm_param { eps: 1e-5 }",
       {2, 3, 2, 3},
       {},
       instanceNormReference(false, 1e-5),
       1e-4,
       {},
       false},
      {"InstanceNorm affine, block + four + rest",
       "InstanceNorm",
       "instance_norm_param { affine: true eps: 0.001 }",
       {1, 4, 3, 5},
       concat({randomFloats(4, 13), randomFloats(4, 14)}),
       instanceNormReference(true, 0.001),
       1e-4,
       {},
       false},
      {"InstanceNorm, planes of whole blocks",
       "InstanceNorm",
       "",
       {2, 2, 4, 4},
       {},
       instanceNormReference(false, 1e-5),
       1e-4,
       {},
       true},
      {"ZXYBN",
       "ZXYBN",
       "zxybn_param { eps: 1e-5 }",
       {2, 3, 4, 5},
       concat({randomFloats(3, 15), randomFloats(3, 16), randomFloats(3, 17), positive(3, 18)}),
       zxybnReference(1e-5),
       1e-4,
       {},
       false},
      {"ZXYBN over odd sizes",
       "ZXYBN",
       "",
       {3, 5, 1, 7},
       concat({randomFloats(5, 19), randomFloats(5, 20), randomFloats(5, 21), positive(5, 22)}),
       zxybnReference(1e-5),
       1e-4,
       {},
       false},
      {"Scale per channel with bias",
       "Scale",
       "scale_param { bias_term: true }",
       {2, 5, 3, 3},
       randomFloats(10, 23),
       scaleReference(1, 1, true),
       1e-5,
       {},
       false},
      {"Scale over H and W",
       "Scale",
       "scale_param { axis: 2 num_axes: 2 }",
       {2, 3, 4, 5},
       randomFloats(20, 24),
       scaleReference(2, 2, false),
       1e-5,
       {},
       false},
      {"Scale axis -3 over every later axis",
       "Scale",
       "scale_param { axis: -3 num_axes: -1 }",
       {2, 3, 4, 5},
       randomFloats(60, 25),
       scaleReference(1, 3, false),
       1e-5,
       {},
       true},
      {"Scales",
       "Scales",
       "scales_param { alpha: 1.5 beta: -0.25 }",
       {1, 3, 7, 9},
       {},
       copyReference(1.5, -0.25),
       1e-6,
       {},
       false},
      {"Scales by default copies",
       "Scales",
       "",
       {2, 1, 1, 5},
       {},
       copyReference(1, 0),
       0,
       {},
       false},
      {"Reduce over N",
       "Reduce",
       "reduce_param { axis: 0 }",
       {4, 3, 8, 2},
       {},
       statisticsReference({0}, false),
       1e-5,
       {1, 3, 8, 2},
       false},
      {"Reduce over C",
       "Reduce",
       "reduce_param { axis: 1 }",
       {4, 3, 8, 2},
       {},
       statisticsReference({1}, false),
       1e-5,
       {4, 1, 8, 2},
       false},
      {"Reduce over H",
       "Reduce",
       "reduce_param { axis: 2 }",
       {2, 3, 9, 5},
       {},
       statisticsReference({2}, false),
       1e-5,
       {2, 3, 1, 5},
       false},
      {"Reduce over W, a tail past four lanes",
       "Reduce",
       "reduce_param { axis: 3 }",
       {2, 3, 2, 9},
       {},
       statisticsReference({3}, false),
       1e-5,
       {2, 3, 2, 1},
       false},
      {"Mean over H and W",
       "Mean",
       "mean_param { dim: 2 dim: 3 }",
       {4, 3, 8, 2},
       {},
       statisticsReference({2, 3}, false),
       1e-5,
       {4, 3, 1, 1},
       false},
      {"Mean over C",
       "Mean",
       "mean_param { dim: 1 }",
       {4, 3, 8, 2},
       {},
       statisticsReference({1}, false),
       1e-5,
       {4, 1, 8, 2},
       false},
      {"Mean over N and C",
       "Mean",
       "mean_param { dim: 0 dim: 1 }",
       {3, 5, 2, 3},
       {},
       statisticsReference({0, 1}, false),
       1e-5,
       {1, 1, 2, 3},
       false},
      {"Variance over C, H and W",
       "Variance",
       "variance_param { dim: 1 dim: 2 dim: 3 }",
       {2, 3, 3, 3},
       {},
       statisticsReference({1, 2, 3}, true),
       1e-4,
       {2, 1, 1, 1},
       false},
      {"Variance over N",
       "Variance",
       "variance_param { dim: 0 }",
       {5, 2, 1, 3},
       {},
       statisticsReference({0}, true),
       1e-4,
       {1, 2, 1, 3},
       false},
      {"Mean over no dim keeps every value",
       "Mean",
       "",
       {2, 3, 1, 5},
       {},
       copyReference(1, 0),
       0,
       {},
       false},
      {"Variance over W",
       "Variance",
       "variance_param { dim: 3 }",
       {1, 2, 3, 7},
       {},
       statisticsReference({3}, true),
       1e-4,
       {1, 2, 3, 1},
       false},
  };
}

// Computes the reference once, then loads and runs the same net through both description paths.
// Each result is compared with the reference, and at the end the two results with each other.
TEST(NormalisationLayers, MatchThePlainReferenceOnBothPaths) {
  for (const NumericRow &row : numericRows()) {
    const Values x = yew_x86_test::randomFloats(row.shape.count(), 99, -2.0f, 2.0f);
    Values input = x;
    // Zeroes the first batch item: count / n values, so 60 of the 180 in a shape of 3, 4, 3, 5.
    // The other items keep their random values, which shows that the norm is taken per item.
    if (std::string(row.type) == "Normalize")  // one all-zero item stays finite
      std::fill(input.begin(), input.begin() + static_cast<long>(x.size() / row.shape.n), 0.0f);
    const std::string top = row.inPlace ? "data" : "out";
    const std::string text = oneLayer(row.type, row.settings, row.shape, top);
    // Taken from the test's own copy of the input, because an in-place layer overwrites the
    // tensor.
    const std::vector<double> want = row.reference(input, row.shape, row.weights);
    std::vector<Values> results;
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(row.label) + " / " + pathName(path));
      PathRun run;
      Weights weights;
      if (!row.weights.empty()) weights.push_back({"l", row.weights});
      ASSERT_EQ(run.load(path, text, weights), Stop::None);
      const Shape o = row.outShape.n ? row.outShape : row.shape;
      const Dims4 d = run.dims(top);
      EXPECT_EQ((std::vector<int64_t>{d.n, d.c, d.h, d.w}),
                (std::vector<int64_t>{o.n, o.c, o.h, o.w}));
      run.setInput("data", input);
      ASSERT_TRUE(run.forward());
      results.push_back(run.read(top));
      expectNear(results.back(), want, row.tolerance);
    }
    // Exact equality, without a tolerance: with the same settings both paths have to run the same
    // computation. The ASSERT lines above leave the test on failure, so two results exist by the
    // time this is reached.
    EXPECT_EQ(results[0], results[1]) << row.label << ": the two paths differ";
  }
}

// With two bottoms the factors come from bottom 1; one whose size is C x H widens the scaled
// range from C alone to C and H.
TEST(NormalisationLayers, ScaleTakesFactorsFromASecondInput) {
  const Shape s{2, 3, 4, 5};
  struct Row {
    const char *label;
    Shape factors;
    std::string settings;
    Values bias;
    // The range the reference scales, after widening. In the second row the settings ask for C
    // alone, but the 12 factors match C x H = 3 x 4, so the count is 2.
    int axis, count;
  } rows[] = {
      {"one per channel", {1, 3, 1, 1}, "", {}, 1, 1},
      {"C x H widens the range", {1, 1, 3, 4}, "scale_param { axis: 1 num_axes: 1 }", {}, 1, 2},
      {"with bias weights",
       {1, 3, 1, 1},
       "scale_param { bias_term: true }",
       {0.5f, -1.0f, 2.0f},
       1,
       1},
  };
  for (const Row &row : rows) {
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(row.label) + " / " + pathName(path));
      const std::string text = describe(
          {{"data", s}, {"f", row.factors}},
          "layer { name: \"l\" type: \"Scale\" bottom: \"data\" bottom: \"f\" top: \"out\" " +
              row.settings + " }");
      PathRun run;
      Weights weights;
      // The factors arrive through the input f, so the layer's own weights are only the biases.
      if (!row.bias.empty()) weights.push_back({"l", row.bias});
      ASSERT_EQ(run.load(path, text, weights), Stop::None);
      const Values x = yew_x86_test::randomFloats(s.count(), 31);
      const Values f = yew_x86_test::randomFloats(row.factors.count(), 32);
      run.setInput("data", x);
      run.setInput("f", f);
      ASSERT_TRUE(run.forward());
      // The reference reads factors and biases from one array, so the values of f are put in front
      // of the biases: with 3 channels, the bias of channel 0 is at index 3.
      Values w = f;
      w.insert(w.end(), row.bias.begin(), row.bias.end());
      expectNear(run.read("out"), scaleReference(row.axis, row.count, !row.bias.empty())(x, s, w),
                 1e-5);
    }
  }
}

// Where the two description paths default differently, and the defaults both share.
TEST(NormalisationLayers, EachPathKeepsItsOwnDefaults) {
  const Shape s{2, 3, 4, 5};
  struct Row {
    const char *label;
    const char *type;
    Path path;
    Shape out;
  } rows[] = {
      {"Reduce without axis reduces N from the text map", "Reduce", Path::Map, {1, 3, 4, 5}},
      {"Reduce without axis reduces C from the caffe message", "Reduce", Path::Caffe, {2, 1, 4, 5}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run;
    // No axis is given, so the output shape shows the default: the dimension of extent 1 is the
    // reduced one, N from the text map and C from the message.
    ASSERT_EQ(run.load(row.path, oneLayer(row.type, "", s), {}), Stop::None);
    const Dims4 d = run.dims("out");
    EXPECT_EQ((std::vector<int64_t>{d.n, d.c, d.h, d.w}),
              (std::vector<int64_t>{row.out.n, row.out.c, row.out.h, row.out.w}));
  }
  // BatchNorm without use_global_stats reads its stored statistics on both paths; LRN without
  // a region works across channels; the covered rows above already compare results.
  for (Path path : kPaths) {
    SCOPED_TRACE(pathName(path));
    PathRun run;
    const Shape b{1, 2, 1, 3};
    // The weights are means 1 and -1, variances 4 and 9, and a divisor of 1. Leaving out the
    // epsilon, channel 0 maps 1, 2, 3 to 0, 0.5, 1 and channel 1 maps 4, 5, 6 to 5/3, 2, 7/3.
    // Statistics taken from the input would give both channels the same values, centred on 0.
    ASSERT_EQ(
        run.load(path, oneLayer("BatchNorm", "", b), {{"l", {1.0f, -1.0f, 4.0f, 9.0f, 1.0f}}}),
        Stop::None);
    run.setInput("data", {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(run.forward());
    expectNear(run.read("out"), batchNormReference(1e-5)({1, 2, 3, 4, 5, 6}, b, {1, -1, 4, 9, 1}),
               1e-5);
  }
}

// A half-precision model (such as the simulator's) cannot hold an epsilon below 0.001; single
// precision keeps it.
TEST(NormalisationLayers, BNRaisesASmallEpsilonInHalfPrecisionModels) {
  struct Row {
    int32_t elemType;
    float want;
  } rows[] = {{ELEM_FLOAT16, 0.001f}, {ELEM_FLOAT32, 1e-10f}};
  for (const Row &row : rows) {
    X86ARMModel model(NetModelOptions{});
    model.options.elemType = row.elemType;  // the host model itself always runs FLOAT32
    BNParameterX86_ARM p;
    // The parameter object stands alone, without a net, so it is tied to the model by hand; the
    // parsers choose the epsilon by the model's element type.
    p.model = &model;
    // An empty message and an empty tree set no epsilon, so both checks see the default: 1e-10 in
    // single precision, raised to 0.001 in half precision.
    p.parseCaffe(caffe::LayerParameter());
    EXPECT_EQ(p.record->eps, row.want) << row.elemType;
    ParamTree tree;
    p.parseParamMap(ParamMap(&tree));
    EXPECT_EQ(p.record->eps, row.want) << row.elemType;
  }
}

// The layer's private block holds the per-element scale: one value per element across
// channels, seven within a channel; it lives with the layer, apart from the tensors.
TEST(NormalisationLayers, LRNKeepsItsOwnPrivateMemory) {
  const Shape s{2, 3, 4, 5};
  struct Row {
    const char *settings;
    // The shape has 120 elements. One float each makes 480 bytes, seven floats each 3360.
    uint64_t bytes;
  } rows[] = {{"", 4 * s.count()}, {"lrn_param { norm_region: WITHIN_CHANNEL }", 28 * s.count()}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.settings);
    PathRun run;
    ASSERT_EQ(run.load(Path::Caffe, oneLayer("LRN", row.settings, s), {}), Stop::None);
    auto *layer = dynamic_cast<LRNX86_ARM *>(run.net()->getLayer("l"));
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->privateMemory, nullptr);
    // A lower bound only, since the block may be larger than the layer needs.
    EXPECT_GE(layer->privateMemory->getSize(), row.bytes);
    EXPECT_NE(layer->privateMemory, run.net()->getTensor("out")->getMemory());
    EXPECT_NE(layer->privateMemory, run.net()->getTensor("data")->getMemory());
    Memory *before = layer->privateMemory;
    // Loading has already shaped the net once, so this is a repeat with unchanged inputs. It must
    // reuse the Memory object rather than make another, and the run afterwards shows that the
    // layer still works with it.
    ASSERT_TRUE(run.net()->reshape());
    EXPECT_EQ(layer->privateMemory, before) << "a second reshape keeps the one block";
    run.setInput("data", yew_x86_test::randomFloats(s.count(), 41));
    ASSERT_TRUE(run.forward());
  }
}

// A region other than across (0) or within (1) fails the layer's own check at reshape.
TEST(NormalisationLayers, LRNRefusesAnUnknownRegionAtReshape) {
  PathRun run;
  ASSERT_EQ(run.load(Path::Caffe, oneLayer("LRN", "", {1, 3, 2, 2}), {}), Stop::None);
  auto *p = dynamic_cast<LRNParameterBase *>(run.model()->findLayerParameter("l"));
  ASSERT_NE(p, nullptr);
  // Changed in the parameter record after a good load, so that the layer's own check at reshape is
  // what meets the value. The net reports it as a false return with the status logged, not as an
  // exception.
  p->record->region = 2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run.net()->reshape());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr(logLineText("yewwrapper_m/src/yewwrapper/layers/lrn_base", 13,
                                             "yew check failed, 7\n")));
}

// Settings and weights a model may not carry: the load fails at the stage named, with the line
// named, and the process goes on.
TEST(NormalisationLayers, RefuseBrokenModels) {
  const Shape s{2, 3, 4, 5};
  const char *scaleBase = "yewwrapper_m/src/yewwrapper/layers/scale_base";
  const char *meanParam = "yewwrapper_m/src/yewwrapper/parameters/mean_base_param";
  const char *reduceParam = "yewwrapper_m/src/yewwrapper/parameters/reduce_base_param";
  const char *impl = "yewwrapper_m/src/yewwrapper/netmodelimpl.pb";
  struct Row {
    const char *label;
    std::string text;
    Weights weights;
    Path path;
    // The stage that has to refuse the model. Weight counts that follow from the description alone
    // fail in the model, which returns false; factors that come from a second input fail only when
    // the net is shaped; settings that cannot be used throw while the model is loaded.
    Stop stop;
    // Compared as a substring, so other lines may surround it.
    std::string log;  // a line the failure writes; empty: not looked at
  } rows[] = {
      {"Scale factors from an input of the wrong size",
       describe(
           {{"data", s}, {"f", {1, 1, 1, 7}}},
           "layer { name: \"l\" type: \"Scale\" bottom: \"data\" bottom: \"f\" top: \"out\" }"),
       {},
       Path::Caffe,
       Stop::Net,
       logLineText(scaleBase, 38, "Scale dimensions mismatch 60\n")},
      {"Scale biases for fewer slices than a widened range",
       describe({{"data", s}, {"f", {1, 1, 3, 4}}},
                "layer { name: \"l\" type: \"Scale\" bottom: \"data\" bottom: \"f\" top: \"out\" "
                "scale_param { bias_term: true } }"),
       {{"l", {1, 2, 3}}},
       Path::Map,
       Stop::Net,
       ""},
      {"Mean over dims that are not neighbours",
       oneLayer("Mean", "mean_param { dim: 0 dim: 2 }", s),
       {},
       Path::Caffe,
       Stop::ModelThrew,
       logLineText(meanParam, 25, "Mean needs dims from 0 to 3 that form one run of neighbours\n")},
      {"Variance over a dim past W",
       oneLayer("Variance", "variance_param { dim: 4 }", s),
       {},
       Path::Map,
       Stop::ModelThrew,
       ""},
      {"Reduce with another mode",
       oneLayer("Reduce", "reduce_param { mode: 1 axis: 1 }", s),
       {},
       Path::Map,
       Stop::ModelThrew,
       ""},
      {"Reduce axis -1 is not counted from the end",
       oneLayer("Reduce", "reduce_param { axis: -1 }", s),
       {},
       Path::Map,
       Stop::ModelThrew,
       logLineText(reduceParam, 30, "Reduce: Invalid reduce axis 4. Layer info: Reduce l\n")},
      {"BN without an input",
       describe({{"data", s}}, "layer { name: \"l\" type: \"BN\" top: \"out\" }"),
       {},
       Path::Map,
       Stop::ModelThrew,
       logLineText("yewwrapper_m/src/yewwrapper/parameters/bn_base_param", 40,
                   "needs 1 input(s) and an output, has 0 and 1\n")},
      {"LRN with a window of 0",
       oneLayer("LRN", "lrn_param { local_size: 0 }", s),
       {},
       Path::Caffe,
       Stop::ModelThrew,
       ""},
      {"BN over 32 channels wants 128 values",
       oneLayer("BN", "", {1, 32, 1, 1}),
       {{"l", Values(127, 1.0f)}},
       Path::Caffe,
       Stop::ModelFalse,
       logLineText(impl, 219, "Model given: 127, but required: 128 l\n")},
      {"BatchNorm wants 2 C + 1 values",
       oneLayer("BatchNorm", "", s),
       {{"l", Values(6, 1.0f)}},
       Path::Caffe,
       Stop::ModelFalse,
       ""},
      {"ZXYBN wants 4 C values",
       oneLayer("ZXYBN", "", s),
       {{"l", Values(13, 1.0f)}},
       Path::Caffe,
       Stop::ModelFalse,
       ""},
      {"Scale wants one factor per slice",
       oneLayer("Scale", "", s),
       {{"l", Values(4, 1.0f)}},
       Path::Caffe,
       Stop::ModelFalse,
       ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run;
    testing::internal::CaptureStderr();
    const Stop stop = run.load(row.path, row.text, row.weights);
    // Ends the capture before the checks and keeps the text, so that a wrong stage is reported
    // together with what the library wrote.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stop, row.stop) << err;
    // The status is looked at only for this stage, since the other ones end without an exception.
    if (row.stop == Stop::ModelThrew) {
      EXPECT_EQ(run.thrown, 7);
    }
    if (!row.log.empty()) {
      EXPECT_THAT(err, testing::HasSubstr(row.log));
    }
  }
}

// Weights are shaped for the channels the model was loaded with: an input reshaped to other
// channels is refused at the net's reshape instead of reading past them.
TEST(NormalisationLayers, RefuseInputsOfOtherChannelsAfterLoad) {
  const Shape s{1, 4, 3, 3};
  struct Row {
    const char *type;
    const char *settings;
    // The counts for 4 channels: 4 C = 16 for BN and ZXYBN, 2 C + 1 = 9 for BatchNorm, and 2 C = 8
    // for the affine InstanceNorm and for Scale with bias.
    size_t weights;
  } rows[] = {
      {"BN", "", 16},
      {"BatchNorm", "", 9},
      {"InstanceNorm", "instance_norm_param { affine: true }", 8},
      {"ZXYBN", "", 16},
      {"Scale", "scale_param { bias_term: true }", 8},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.type);
    PathRun run;
    ASSERT_EQ(run.load(Path::Caffe, oneLayer(row.type, row.settings, s),
                       {{"l", yew_x86_test::randomFloats(row.weights, 51, 0.5f, 1.5f)}}),
              Stop::None);
    // The arguments run from width to batch, so this is two items of 4 channels. The weights
    // depend on the channels alone, and the reshape must succeed.
    ASSERT_EQ(run.net()->getTensor("data")->reshape4d(3, 3, 4, 2), 0);
    EXPECT_TRUE(run.net()->reshape()) << "more batch items are fine";
    // Now 6 channels, for weights that were sized for 4. Setting the tensor's shape succeeds by
    // itself; the refusal comes from the layers when the net is reshaped.
    ASSERT_EQ(run.net()->getTensor("data")->reshape4d(3, 3, 6, 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run.net()->reshape());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("yew check failed, 7"));
  }
}

// Messages that leave the load going, with the value the layer goes on with.
TEST(NormalisationLayers, LogAndGoOn) {
  const Shape s{1, 16, 2, 2};
  const char *instanceParam = "yewwrapper_m/src/yewwrapper/parameters/instancenorm_base_param";
  const char *normalizeParam = "yewwrapper_m/src/yewwrapper/parameters/normalize_base_param";
  const char *meanParam = "yewwrapper_m/src/yewwrapper/parameters/mean_base_param";
  const char *scaleParam = "yewwrapper_m/src/yewwrapper/parameters/scale_base_param";
  struct Row {
    const char *label;
    const char *type;
    const char *settings;
    // The count proves which value the layer goes on with. InstanceNorm gets 32 weights, two for
    // each of the 16 input channels; the num_features of 8 would call for 16. Scale with an axis
    // past the end gets a single factor for the whole tensor.
    size_t weights;
    std::string log;
  } rows[] = {
      {"InstanceNorm takes the input's channels", "InstanceNorm",
       "instance_norm_param { num_features: 8 affine: true }", 32,
       logLineText(instanceParam, 31, "num_features must be equal to C in NCHW, but it is: 8\n")},
      {"Normalize mode L3 normalises with L2", "Normalize",
       "normalize_param { mode: \"L3\" coeff: 1 }", 0,
       logLineText(normalizeParam, 72, "Pool mode IS NOT SUPPORTED\n")},
      {"Mean keeps the dims all the same", "Mean", "mean_param { dim: 1 keepdim: false }", 0,
       logLineText(meanParam, 23, "Mean only support keepdim = true\n")},
      {"Scale past the last axis scales everything by one factor", "Scale",
       "scale_param { axis: 9 num_axes: 2 }", 1,
       logLineText(scaleParam, 29, "axis out of bound(-4, 3), it is 9\n")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run;
    Weights weights;
    if (row.weights) weights.push_back({"l", yew_x86_test::randomFloats(row.weights, 61)});
    testing::internal::CaptureStderr();
    const Stop stop = run.load(Path::Map, oneLayer(row.type, row.settings, s), weights);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(row.log));
    // Checked after the capture has ended, because this line may leave the test and a capture
    // still open would disturb the next one.
    ASSERT_EQ(stop, Stop::None);
    run.setInput("data", yew_x86_test::randomFloats(s.count(), 62));
    EXPECT_TRUE(run.forward());
  }
  // L3 falls back to the L2 form.
  PathRun run;
  testing::internal::CaptureStderr();
  ASSERT_EQ(run.load(Path::Map,
                     oneLayer("Normalize", "normalize_param { mode: \"L3\" coeff: 1 }", s), {}),
            Stop::None);
  // Ends the capture and drops its text; the line about the mode was already compared in the rows
  // above.
  testing::internal::GetCapturedStderr();
  const Values x = yew_x86_test::randomFloats(s.count(), 63);
  run.setInput("data", x);
  ASSERT_TRUE(run.forward());
  // The rows only show that the run succeeds. This compares the values with the L2 reference at a
  // coefficient of 1, so an actual L3 norm would fail.
  expectNear(run.read("out"), normalizeReference(1.0)(x, s, {}), 1e-5);
}

}  // namespace
}  // namespace yewwrapper_test
