// The operators against torch: one table of shapes per family (N 1-2, C 1, 3, 8, 17, H x W 1x1,
// 7x7, 13x17), element-wise results also bit-identical at every instruction-set level, and the
// gradients against autograd in float64 on small shapes.
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "x86_test_support.h"

namespace elementwise_ops_reference_test {

using yew_x86::Level;
using yew_x86_test::sameValue;

// One record of a reference file. What each entry of arrays holds depends on the family, so every
// test must index them in the order the script wrote them, such as input, slopes, expected output
// for prelu. Values stay double so the gradient tests can use them unrounded.
struct RefCase {
  int64_t N, C, H, W;
  std::vector<std::vector<double>> arrays;
  // Elements in the whole tensor, for example 2 x 17 x 13 x 17 = 7514. Individual arrays can be
  // shorter: prelu slopes are described by C elements.
  size_t count() const { return static_cast<size_t>(N * C * H * W); }
  // Narrows array i to float. The braces hold two iterators, which cannot convert to float, so
  // this picks the range constructor rather than a two-element list.
  std::vector<float> f32(size_t i) const { return {arrays[i].begin(), arrays[i].end()}; }
};

// Reads one family's cases as the reference script wrote them; empty when the file is missing.
std::vector<RefCase> readReference(const std::string &path) {
  std::vector<RefCase> cases;
  // A null fp skips the loop and the close, so a missing file gives an empty list, which the
  // callers' case-count assertions then report.
  FILE *fp = fopen(path.c_str(), "rb");
  // Each record starts with five 64-bit integers in host byte order: N, C, H, W and the number of
  // arrays that follow.
  int64_t head[5];
  while (fp && fread(head, sizeof head, 1, fp) == 1) {
    RefCase c{head[0], head[1], head[2], head[3], {}};
    for (int64_t a = 0; a < head[4]; ++a) {
      int64_t len = 0;
      // The prefix counts elements, not bytes. A negative value must be caught before the cast to
      // size_t, where -1 would become an enormous allocation.
      if (fread(&len, sizeof len, 1, fp) != 1 || len < 0) break;
      std::vector<double> v(static_cast<size_t>(len));
      // A zero-length array passes this test, since fread then returns 0, equal to v.size().
      if (fread(v.data(), sizeof(double), v.size(), fp) != v.size()) break;
      c.arrays.push_back(std::move(v));
    }
    cases.push_back(std::move(c));
  }
  if (fp) fclose(fp);
  return cases;
}

// The script runs once per process for every family (torch takes seconds to start); each
// family's cases are read on first use.
const std::vector<RefCase> &loadReference(const std::string &family) {
  // Map nodes do not move when other families are added, so the references handed out earlier stay
  // valid for the rest of the process. An empty result is cached too, so a missing file is not
  // looked up again.
  static std::map<std::string, std::vector<RefCase>> cache;
  struct Folder {  // removed with everything in it when the process ends
    std::string path;
    ~Folder() {
      std::error_code ignored;
      // The error_code overload reports filesystem errors through its argument instead of
      // throwing, which matters in a destructor at process exit. The path is empty when no folder
      // could be created.
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  // A function-local static runs this lambda once, on the first call for whichever family comes
  // first. The returned temporary is constructed directly in dir, so no intermediate Folder is
  // destroyed, which would delete the files before they are read.
  static const Folder dir = [] {
    char tmpl[] = "/tmp/yew_eltref_XXXXXX";
    // mkdtemp replaces the X characters in tmpl in place, so tmpl holds the real folder name in
    // the command below.
    if (!mkdtemp(tmpl)) return Folder{};
    const std::string cmd = std::string(YEW_X86_TEST_PYTHON) + " " +
                            YEW_X86_ELEMENTWISE_REFERENCE + " all " + tmpl;
    // The failure is recorded without returning, so the folder is still handed to dir and removed
    // at exit. It is charged to the test that triggered the script; later tests fail on their own
    // case count.
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "reference script failed: " << cmd;
    return Folder{tmpl};
  }();
  auto it = cache.find(family);
  if (it == cache.end()) it = cache.emplace(family, readReference(dir.path + "/" + family)).first;
  return it->second;
}

// Labels failures through SCOPED_TRACE, outermost dimension first, for example 2x3x13x17.
std::string shapeName(const RefCase &c) {
  return std::to_string(c.N) + "x" + std::to_string(c.C) + "x" + std::to_string(c.H) + "x" +
         std::to_string(c.W);
}

// Relative tolerance with a floor of `floor` times the largest reference value: 1e-3 where the
// result is a product or quotient of the inputs; 1 (tolerance relative to the data's scale) where
// signed terms are added and a result near zero is the difference of large ones.
constexpr double kProductFloor = 1e-3, kSumFloor = 1.0;

// Element i may differ by tol times the larger of |want[i]| and floor times the largest |want|.
// With a largest value of 10 and tol 1e-6, an expected 0 may be off by 1e-8 under kProductFloor
// and by 1e-5 under kSumFloor. got must hold at least want.size() elements, since only want's
// length is known here.
template <class T>
void expectClose(const T *got, const std::vector<double> &want, double tol,
                 double floor = kProductFloor) {
  double scale = 0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  for (size_t i = 0; i < want.size(); ++i) {
    const double err = std::fabs(static_cast<double>(got[i]) - want[i]);
    // A NaN error fails too, because comparisons with NaN are false. When every expected value is
    // zero the allowance is zero and the result must match exactly. The assertion leaves this
    // helper only, so the caller carries on.
    ASSERT_LE(err, tol * std::max(std::fabs(want[i]), floor * scale))
        << "element " << i << ": " << got[i] << " vs " << want[i];
  }
}

// The setter takes the innermost dimension first, W, H, C, N, the reverse of the order in RefCase.
// Type 101 goes with float buffers and 111 with double buffers.
yew_x86_desc desc4(int type, const RefCase &c) {
  yew_x86_desc d;
  yew_x86_tensor_desc_set_4d(type, c.W, c.H, c.C, c.N, &d);
  return d;
}
// Describes the short side inputs, such as C slopes or means, or a single factor.
yew_x86_desc desc1(int type, int64_t n) {
  yew_x86_desc d;
  yew_x86_tensor_desc_set_1d(type, n, &d);
  return d;
}

// Runs fn (returning the float output) at every level; element-wise families must give the
// same bits everywhere, and every level must be within tol of the reference.
void checkFamily(const std::string &family, size_t outIndex, double tol, bool sameBits,
                 const std::function<std::vector<float>(const RefCase &)> &fn,
                 double floor = kProductFloor) {
  const std::vector<RefCase> &cases = loadReference(family);
  // 2 batch sizes x 4 channel counts x 3 plane sizes = 24. A change to the script's shape table
  // must be matched here.
  ASSERT_EQ(cases.size(), 24u) << "reference script failed for " << family;
  for (const RefCase &c : cases) {
    SCOPED_TRACE(family + " " + shapeName(c));
    // Declared per case, so bits are compared between levels for the same input and not between
    // shapes.
    std::vector<float> first;
    yew_x86_test::forEachLevel([&](Level) {
      const std::vector<float> got = fn(c);
      // Guards expectClose, which does not know the length of got. A failure returns from the
      // lambda only, so the next level still runs.
      ASSERT_EQ(got.size(), c.arrays[outIndex].size());
      expectClose(got.data(), c.arrays[outIndex], tol, floor);
      // The first level with a result of the right size sets the bits that later levels are
      // compared with. An empty vector can mark "not set yet" because every case has at least one
      // element.
      if (first.empty()) first = got;
      // This comparison is made even when the tolerance check above has failed, so both kinds of
      // failure can show for one level.
      if (sameBits) {
        for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(sameValue(got[i], first[i])) << i;
      }
    });
  }
}

using Unary = int (*)(void *, const yew_x86_desc *, const void *, const yew_x86_desc *, void *);

std::vector<float> runUnary(Unary f, const RefCase &c) {
  const std::vector<float> x = c.f32(0);
  // An element the operator skips keeps -1, which sigmoid (0 to 1) and hswish (at least -0.375)
  // cannot produce; tanh reaches it only when saturated.
  std::vector<float> y(c.count(), -1.0f);
  const yew_x86_desc d = desc4(101, c);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. The same holds for the other callbacks here.
  EXPECT_EQ(f(nullptr, &d, x.data(), &d, y.data()), 0);
  return y;
}

// The one-input families store the input at index 0 and the expected output at 1, hence the
// outIndex of 1.
TEST(OpsReference, Sigmoid) {
  checkFamily("sigmoid", 1, 1e-6, true, [](const RefCase &c) {
    return runUnary(yew_x86_sigmoid_forward, c);
  });
}

TEST(OpsReference, Tanh) {
  checkFamily("tanh", 1, 1e-6, true, [](const RefCase &c) {
    return runUnary(yew_x86_tanh_forward, c);
  });
}

TEST(OpsReference, Hswish) {
  checkFamily("hswish", 1, 1e-6, true, [](const RefCase &c) {
    return runUnary(yew_x86_hswish_forward, c);
  });
}

TEST(OpsReference, ReluAndPerChannelPrelu) {
  checkFamily("relu", 1, 1e-6, true, [](const RefCase &c) {
    const std::vector<float> x = c.f32(0);
    std::vector<float> y(c.count());
    const yew_x86_desc d = desc4(101, c);
    // Mode 0 needs no slope, so both the slope descriptor and its data may be null.
    EXPECT_EQ(yew_x86_relu_forward(nullptr, 0, &d, x.data(), nullptr, nullptr, &d, y.data()), 0);
    return y;
  });
  // Mode 2 reads one slope per channel, so the slope descriptor has C elements; the expected
  // output moves to index 2 behind the slopes.
  checkFamily("prelu", 2, 1e-6, true, [](const RefCase &c) {
    const std::vector<float> x = c.f32(0), s = c.f32(1);
    std::vector<float> y(c.count());
    const yew_x86_desc d = desc4(101, c), sd = desc1(101, c.C);
    EXPECT_EQ(yew_x86_relu_forward(nullptr, 2, &d, x.data(), &sd, s.data(), &d, y.data()), 0);
    return y;
  });
}

std::vector<float> runSoftmax(const RefCase &c, int algorithm, int mode) {
  const std::vector<float> x = c.f32(0);
  // The workspace is two floats per element, the same amount that SoftmaxStatus gets from the size
  // query: 24 elements give 192 bytes.
  std::vector<float> y(c.count()), ws(2 * c.count());
  const yew_x86_desc d = desc4(101, c);
  const float one = 1, zero = 0;
  EXPECT_EQ(yew_x86_softmax_forward(nullptr, algorithm, mode, &one, &d, x.data(), &zero, &d,
                                    y.data(), ws.data()),
            0);
  return y;
}

// Both algorithms are held to the same reference, so the script's inputs must stay in the range
// where algorithm 0 does not overflow. The instance results need only agree within the tolerance
// across levels, while the channel results must be bit-identical.
TEST(OpsReference, SoftmaxChannelAndInstanceBothAlgorithms) {
  for (int algorithm : {0, 1}) {
    checkFamily("softmax_channel", 1, 1e-5, true, [&](const RefCase &c) {
      return runSoftmax(c, algorithm, 1);
    });
    checkFamily("softmax_instance", 1, 1e-5, false, [&](const RefCase &c) {
      return runSoftmax(c, algorithm, 0);
    });
  }
}

std::vector<float> runLrn(const RefCase &c, int region, uint64_t size, float k) {
  const std::vector<float> x = c.f32(0);
  // NaN shows both a skipped element and a read of the old output under beta 0, as either one
  // fails the tolerance check.
  std::vector<float> y(c.count(), std::numeric_limits<float>::quiet_NaN());
  yew_x86_lrn_param_t *p = nullptr;
  EXPECT_EQ(yew_x86_lrn_param_create(&p), 0);
  // The setter takes region first and size second, while the record itself, as the gradient test
  // below initialises it, starts with size and ends with region.
  yew_x86_lrn_param_set(p, region, size, 0.5f, 0.6f, k);
  const yew_x86_desc d = desc4(101, c);
  yew_x86_context ctx{1};
  size_t s1 = 0, s2 = 0;
  EXPECT_EQ(yew_x86_lrn_check(p, &d, &d), 0);
  EXPECT_EQ(yew_x86_lrn_workspace_size(&ctx, p, &d, &d, &s1, &s2), 0);
  // The sizes are in bytes, hence the division by 4. The extra float keeps the vectors non-empty
  // when a size is 0, as the second one is for region 1.
  std::vector<float> w1(s1 / 4 + 1), w2(s2 / 4 + 1);
  const float one = 1, zero = 0;
  EXPECT_EQ(yew_x86_lrn_forward(nullptr, p, &one, &d, x.data(), &zero, &d, y.data(), w1.data(),
                                w2.data()),
            0);
  yew_x86_lrn_param_destroy(p);
  return y;
}

TEST(OpsReference, LrnAcrossAndWithin) {
  checkFamily("lrn_across", 1, 1e-5, false, [](const RefCase &c) {
    return runLrn(c, 0, 5, 1.5f);
  });
  checkFamily("lrn_within", 1, 1e-5, false, [](const RefCase &c) {
    return runLrn(c, 1, 3, 7.0f);  // k is not used within a channel
  });
}

TEST(OpsReference, BnBatchAndStoredStatistics) {
  for (int stored : {0, 1}) {
    // The expected output follows the inputs: x, scale and shift put it at 3, and the stored mean
    // and variance at 3 and 4 push it to 5.
    checkFamily(stored ? "bn_stored" : "bn_batch", stored ? 5 : 3, 1e-5, true,
                [&](const RefCase &c) {
                  const std::vector<float> x = c.f32(0), scale = c.f32(1), shift = c.f32(2);
                  std::vector<float> stats;
                  if (stored) {
                    stats = c.f32(3);
                    // The operator takes one statistics array with C means followed by C
                    // variances, so the two reference arrays are joined in that order.
                    stats.insert(stats.end(), c.arrays[4].begin(), c.arrays[4].end());
                  }
                  // Two floats per channel, matching the bn size query: 3 channels give 24 bytes.
                  std::vector<float> y(c.count()), ws(2 * c.C);
                  yew_x86_bn_param_t *p = nullptr;
                  yew_x86_bn_param_create(&p);
                  yew_x86_bn_param_set(p, 1e-3f, 0.9f, 0, static_cast<uint8_t>(stored));
                  const yew_x86_desc d = desc4(101, c), cd = desc1(101, c.C);
                  EXPECT_EQ(yew_x86_bn_check(p, &d, &cd, &cd, &d), 0);
                  EXPECT_EQ(yew_x86_bn_forward(nullptr, p, &d, x.data(), &cd, scale.data(), &cd,
                                               shift.data(), &d, y.data(), stats.data(),
                                               ws.data()),
                            0);
                  yew_x86_bn_param_destroy(p);
                  return y;
                }, kSumFloor);
  }
}

TEST(OpsReference, BatchNormGlobalStatisticsIgnoresAStaleOutputAtBetaZero) {
  checkFamily("batch_norm_global", 4, 1e-5, true, [](const RefCase &c) {
    const std::vector<float> x = c.f32(0), mean = c.f32(1), var = c.f32(2);
    // Not const because the operator takes the factor by writable pointer: with batch statistics
    // it updates it, as BatchNormExamples shows.
    std::vector<float> factor = c.f32(3);
    // A reused activation buffer: NaN must not leak through the beta-0 blend.
    std::vector<float> y(c.count(), std::numeric_limits<float>::quiet_NaN());
    yew_x86_batch_norm_param_t *p = nullptr;
    yew_x86_batch_norm_param_create(&p);
    yew_x86_batch_norm_param_set(p, 1e-4f, 0.9f, 1);
    const yew_x86_desc d = desc4(101, c), cd = desc1(101, c.C), fd = desc1(101, 1);
    yew_x86_context ctx{1};
    size_t bytes = 0;
    EXPECT_EQ(yew_x86_batch_norm_check(p, &d, &cd, &cd, &fd, &d), 0);
    EXPECT_EQ(yew_x86_batch_norm_workspace_size(&ctx, p, &d, &cd, &cd, &fd, &d, &bytes), 0);
    std::vector<float> ws(bytes / 4);
    const float one = 1, zero = 0;
    EXPECT_EQ(yew_x86_batch_norm_forward(nullptr, p, &one, &d, x.data(), &cd, mean.data(), &cd,
                                         var.data(), &fd, factor.data(), &zero, &d, y.data(),
                                         ws.data()),
              0);
    yew_x86_batch_norm_param_destroy(p);
    return y;
  }, kSumFloor);
}

TEST(OpsReference, Normalize) {
  checkFamily("normalize", 1, 1e-5, true, [](const RefCase &c) {
    const std::vector<float> x = c.f32(0);
    std::vector<float> y(c.count());
    yew_x86_normalize_param_t *p = nullptr;
    yew_x86_normalize_param_create(&p);
    yew_x86_normalize_param_set(p, 0.5f, 2);
    const yew_x86_desc d = desc4(101, c);
    EXPECT_EQ(yew_x86_normalize_forward(nullptr, p, &d, x.data(), &d, y.data()), 0);
    yew_x86_normalize_param_destroy(p);
    return y;
  });
}

TEST(OpsReference, Scale) {
  checkFamily("scale", 3, 1e-6, true, [](const RefCase &c) {
    const std::vector<float> x = c.f32(0), s = c.f32(1), b = c.f32(2);
    std::vector<float> y(c.count());
    const yew_x86_desc d = desc4(101, c);
    // The geometry is outer count, channels and run length, so one scale and bias covers H x W
    // neighbouring floats. The 1 turns the bias on.
    EXPECT_EQ(yew_x86_scale_forward(nullptr, c.N, c.C, c.H * c.W, 1, &d, x.data(), s.data(),
                                    b.data(), y.data()),
              0);
    return y;
  }, kSumFloor);
}

TEST(OpsReference, EltwiseMaxSumProd) {
  for (int mode : {0, 1, 2}) {
    // The results are stored as max, product, sum at 4, 5 and 6, while the modes run max, sum,
    // product. Modes 1 and 2 therefore swap places here.
    const size_t index = mode == 0 ? 4 : mode == 1 ? 6 : 5;
    checkFamily("eltwise", index, 1e-6, true, [&](const RefCase &c) {
      const std::vector<float> a = c.f32(0), b = c.f32(1), e = c.f32(2), coeff = c.f32(3);
      const void *in[3] = {a.data(), b.data(), e.data()};
      std::vector<float> y(c.count());
      const yew_x86_desc d = desc4(101, c);
      const float one = 1, zero = 0;
      EXPECT_EQ(yew_x86_eltwise_forward(nullptr, mode, 3, coeff.data(), &one, &d, in, &zero, &d,
                                        y.data()),
                0);
      return y;
    }, kSumFloor);
  }
}

/* Gradients in float64 */

void checkGradient(const std::string &family,
                   const std::function<std::vector<double>(const RefCase &)> &fn) {
  const std::vector<RefCase> &cases = loadReference(family);
  ASSERT_EQ(cases.size(), 4u) << "reference script failed for " << family;
  for (const RefCase &c : cases) {
    SCOPED_TRACE(family + " " + shapeName(c));
    const std::vector<double> got = fn(c);
    // The expected gradient is the last array, so families may carry different numbers of inputs
    // before it. fn must return at least that many doubles.
    expectClose(got.data(), c.arrays.back(), 1e-12);
  }
}

TEST(OpsReferenceGradient, Softmax) {
  const double one = 1, zero = 0;
  for (int mode : {0, 1})
    checkGradient(mode ? "softmax_channel_grad" : "softmax_instance_grad", [&](const RefCase &c) {
      // Array 1 is the incoming gradient and array 2 the forward output; the softmax derivative
      // can be written in terms of the output alone, so the input at 0 is not passed.
      const auto &y = c.arrays[2], &dy = c.arrays[1];
      std::vector<double> dx(c.count());
      const yew_x86_desc d = desc4(111, c);
      EXPECT_EQ(yew_x86_softmax_backward(nullptr, 1, mode, &one, &d, y.data(), &d, dy.data(),
                                         nullptr, &zero, &d, dx.data()),
                0);
      return dx;
    });
}

TEST(OpsReferenceGradient, Sigmoid) {
  checkGradient("sigmoid_grad", [](const RefCase &c) {
    std::vector<double> dx(c.count());
    // As y' = y(1 - y), the forward output from array 2 is enough and the input is not needed.
    yew_x86_sigmoid_backward_f64(c.count(), 1.0, c.arrays[2].data(), c.arrays[1].data(), 0.0,
                                 dx.data());
    return dx;
  });
}

TEST(OpsReferenceGradient, Tanh) {
  checkGradient("tanh_grad", [](const RefCase &c) {
    std::vector<double> dx(c.count());
    yew_x86_tanh_backward_f64(c.count(), 1.0, c.arrays[2].data(), c.arrays[1].data(), 0.0,
                              dx.data());
    return dx;
  });
}

TEST(OpsReferenceGradient, Relu) {
  checkGradient("relu_grad", [](const RefCase &c) {
    std::vector<double> dx(c.count());
    // Here array 0, the input, decides where the gradient passes, so the argument differs from the
    // sigmoid and tanh calls.
    yew_x86_relu_backward_f64(c.count(), 1.0, c.arrays[0].data(), c.arrays[1].data(), 0.0,
                              dx.data());
    return dx;
  });
}

TEST(OpsReferenceGradient, Prelu) {
  checkGradient("prelu_grad", [](const RefCase &c) {
    std::vector<double> dx(c.count());
    yew_x86_prelu_backward_f64(false, c.count(), c.H * c.W, c.C, 1.0, c.arrays[0].data(),
                               c.arrays[2].data(), c.arrays[1].data(), 0.0, dx.data());
    return dx;
  });
}

TEST(OpsReferenceGradient, Power) {
  const double one = 1, zero = 0;
  checkGradient("power_grad", [&](const RefCase &c) {
    std::vector<double> dx(c.count());
    yew_x86_power_param_t *p = nullptr;
    yew_x86_power_param_create(&p);
    // Power, scale and shift of (0.7x + 0.3)^1.7, passed as floats. 1.7f is about 1.70000005, so
    // the reference has to use the same rounded constants for the results to agree to 1e-12.
    yew_x86_power_param_set(p, 1.7f, 0.7f, 0.3f);
    const yew_x86_desc d = desc4(111, c);
    EXPECT_EQ(yew_x86_power_backward(nullptr, p, &one, &d, c.arrays[0].data(), c.arrays[2].data(),
                                     c.arrays[1].data(), &zero, dx.data()),
              0);
    yew_x86_power_param_destroy(p);
    return dx;
  });
}

TEST(OpsReferenceGradient, BatchNorm) {
  const double one = 1, zero = 0;
  checkGradient("batch_norm_grad", [&](const RefCase &c) {
    std::vector<double> dx(c.count()), ws(2 * c.C);
    yew_x86_batch_norm_param_t *p = nullptr;
    yew_x86_batch_norm_param_create(&p);
    yew_x86_batch_norm_param_set(p, 1e-4f, 0.9f, 0);
    const yew_x86_desc d = desc4(111, c);
    EXPECT_EQ(yew_x86_batch_norm_backward(nullptr, p, &one, &d, c.arrays[3].data(),
                                          c.arrays[1].data(), c.arrays[2].data(), &zero,
                                          dx.data(), ws.data()),
              0);
    yew_x86_batch_norm_param_destroy(p);
    return dx;
  });
}

TEST(OpsReferenceGradient, LrnAcrossAndWithin) {
  const double one = 1, zero = 0;
  for (int region : {0, 1})
    checkGradient(region ? "lrn_within_grad" : "lrn_across_grad", [&](const RefCase &c) {
      std::vector<double> dx(c.count()), ws(3 * c.count());
      // 0.5, 0.625 and 1.5 are exact in float, so unlike the power constants they bring no
      // rounding difference against a float64 reference.
      yew_x86_lrn_param_t p{3, 0.5f, 0.625f, 1.5f, region};
      const yew_x86_desc d = desc4(111, c);
      EXPECT_EQ(yew_x86_lrn_backward(nullptr, &p, &one, &d, c.arrays[0].data(), c.arrays[2].data(),
                                     c.arrays[1].data(), &zero, dx.data(), ws.data()),
                0);
      return dx;
    });
}

TEST(OpsReferenceGradient, EltwiseProd) {
  const double one = 1, zero = 0;
  checkGradient("eltwise_prod_grad", [&](const RefCase &c) {
    std::vector<double> dx(c.count());
    const void *in[2] = {c.arrays[0].data(), c.arrays[2].data()};
    // Only the gradient of the first input is compared; the null entry asks for none for the
    // second and must be accepted.
    void *dxs[2] = {dx.data(), nullptr};
    const yew_x86_desc d = desc4(111, c);
    EXPECT_EQ(yew_x86_eltwise_backward(nullptr, 2, 2, nullptr, &one, &d, in, &d,
                                       c.arrays[1].data(), &zero, nullptr, &d, dxs),
              0);
    return dx;
  });
}

}  // namespace elementwise_ops_reference_test
