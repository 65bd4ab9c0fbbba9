// im2col, col2im, the biased GEMM and the centre crop's row copy against plain loops, and
// im2col against the operator library's column matrix.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "conv/im2col.h"
#include "reference/gemm_reference.h"
#include "yew/common/aligned_memory.h"
#include "generated_test_support.h"
#include "yew/generated/gemm.h"

namespace {

using namespace yew_gen_test;



// Holds the generated x86 im2col, col2im, biased GEMM and scaled row copy entries against
// references that compute the same values. Three tests take their shapes from one list of
// geometries, whose output grids come from this formula: 7 pixels with kernel 3, pad 1, stride 2
// and dilation 1 give (7 + 2 - 2 - 1) / 2 + 1 = 4. Inputs are seeded random floats, so a failure
// repeats. Guarded buffers show stores outside the expected range, and prefilled NaN or sentinel
// values show entries that were left out or written by mistake. AVX and FMA forms join where the
// processor has them.
int outSize(int in, int k, int pad, int stride, int dil) {
  return (in + 2 * pad - dil * (k - 1) - 1) / stride + 1;
}

// Pads 0 to 2 and negative ones, strides 1 to 3, dilations 1 and 2, kernels 1, 2, 3 and 5.
std::vector<yew_ref::ConvGeometry> geometries() {
  std::vector<yew_ref::ConvGeometry> v;
  // i counts all 96 combinations, including those skipped below, so a combination's shape depends
  // only on its place in the loops. Adding or removing a loop value shifts the shapes of the
  // combinations after it.
  int i = 0;
  for (int k : {1, 3, 2, 5})
    for (int pad : {0, 1, 2, -1})
      for (int stride : {1, 2, 3})
        for (int dil : {1, 2}) {
          ++i;
          // The remainders vary the two axes separately: h runs over 4 to 10, w over 3 to 13, and
          // on each third combination the kernel is 1 wide whatever its height. For i = 1, h = 4 +
          // 1 = 5 and w = 3 + 5 = 8.
          const int h = 4 + i % 7, w = 3 + (i * 5) % 11, kh = k, kw = i % 3 ? k : 1;
          // Odd combinations pad both axes alike and even ones leave the width unpadded, so
          // swapped height and width pads give a different matrix.
          const int ph = pad, pw = i % 2 ? pad : 0;
          const int oh = outSize(h, kh, ph, stride, dil), ow = outSize(w, kw, pw, i % 4 ? stride : 1, dil);
          // A negative pad can leave no output: h 5, kernel 5, pad -1, stride 1, dilation 1 give
          // (5 - 2 - 4 - 1) / 1 + 1 = -1. Such a count must not reach the size_t products that
          // size the buffers.
          if (oh <= 0 || ow <= 0) continue;
          // The values are positional: channels, input height and width, output height and width,
          // then kernel, pad, stride and dilation, each as height before width.
          v.push_back({1 + i % 3, h, w, oh, ow, kh, kw, ph, pw, stride, i % 4 ? stride : 1, dil, i % 5 ? dil : 1});
        }
  // Stride 2 across rows whose last 8- or 4-wide step reads exactly to the row's end, or one
  // float short of it.
  for (int w : {15, 16, 17, 31, 32, 33})
    for (int k : {1, 3}) {
      // Pad k / 2 gives both kernels the same grid, half the width rounded up: w 16 gives 8
      // columns and w 17 gives 9.
      const int pad = k / 2, ow = outSize(w, k, pad, 2, 1);
      v.push_back({2, 3, w, outSize(3, k, pad, 2, 1), ow, k, k, pad, pad, 2, 2, 1, 1});
    }
  // The width count is (33 - 2 x 2 - 1) / 2 + 1 = 15, and the last window reads columns 28, 30 and
  // 32, the final one of the row.
  v.push_back({1, 2, 33, 2, 15, 1, 3, 0, 0, 1, 2, 1, 2});  // dilated taps, stride 2
  v.push_back({2, 1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1});  // one pixel: only the centre tap reads
  v.push_back({3, 7, 9, 7, 9, 1, 1, 0, 0, 1, 1, 1, 1});  // 1x1: each plane copied unchanged
  return v;
}

using Im2colFn = decltype(&gen::im2col_single_fp32_sse);
using Im2colBatchFn = decltype(&gen::im2col_fp32_sse);

// Each form pairs the single-image entry with the batched entry of the same instruction level. The
// single result is checked against the reference first and then serves as the expected value for
// the batched one, so a failing memcmp points at the batching.
TEST(GeneratedIm2col, BothFormsWriteTheColumnMatrixOfTheDefinition) {
  std::vector<std::pair<Im2colFn, Im2colBatchFn>> forms = {{gen::im2col_single_fp32_sse, gen::im2col_fp32_sse}};
  if (hasAvx()) forms.push_back({gen::im2col_single_fp32_avx, gen::im2col_fp32_avx});
  unsigned seed = 1;
  for (const yew_ref::ConvGeometry &q : geometries()) {
    const size_t in_n = static_cast<size_t>(q.C) * q.in_h * q.in_w;
    // One entry for each channel, kernel tap and output pixel. The cast on C makes the whole
    // product size_t instead of int.
    const size_t col_n = static_cast<size_t>(q.C) * q.kh * q.kw * q.out_h * q.out_w;
    GuardedBuffer<float> image(in_n);
    const std::vector<float> values = randomFloats(in_n, seed++);
    memcpy(image.data(), values.data(), in_n * sizeof(float));
    const std::vector<float> want = yew_ref::im2col(image.data(), q);
    for (auto form : forms) {
      GuardedBuffer<float> col(col_n);
      // Entries whose tap falls in the padding must be stored as zeros, not skipped: one left
      // unwritten stays NaN and fails the comparison.
      for (size_t i = 0; i < col_n; ++i) col[i] = std::nanf("");
      form.first(image.data(), col.data(), &q.C, &q.in_h, &q.in_w, &q.out_h, &q.out_w, &q.kh,
                 &q.kw, &q.pad_h, &q.pad_w, &q.stride_h, &q.stride_w, &q.dil_h, &q.dil_w);
      ASSERT_TRUE(col.canariesIntact());
      for (size_t i = 0; i < col_n; ++i) {
        ASSERT_TRUE(sameValue(want[i], col[i]))
            << "C " << q.C << " " << q.in_h << "x" << q.in_w << " k " << q.kh << "x" << q.kw
            << " pad " << q.pad_h << "," << q.pad_w << " stride " << q.stride_h << ","
            << q.stride_w << " dil " << q.dil_h << "," << q.dil_w << " at " << i;
      }
      // The batched form: image i into matrix i, none for a count of 0.
      std::vector<float> second(col_n, 7.0f);
      const float *images[2] = {image.data(), image.data()};
      float *cols[2] = {second.data(), second.data()};
      const int zero = 0, one = 1;
      // The call with count 0 has to come before the one with count 1, which overwrites the 7.0f
      // that shows nothing was stored.
      form.second(images, cols, &zero, &q.C, &q.in_h, &q.in_w, &q.out_h, &q.out_w, &q.kh, &q.kw,
                  &q.pad_h, &q.pad_w, &q.stride_h, &q.stride_w, &q.dil_h, &q.dil_w);
      ASSERT_EQ(second[0], 7.0f);
      form.second(images, cols, &one, &q.C, &q.in_h, &q.in_w, &q.out_h, &q.out_w, &q.kh, &q.kw,
                  &q.pad_h, &q.pad_w, &q.stride_h, &q.stride_w, &q.dil_h, &q.dil_w);
      ASSERT_EQ(0, memcmp(second.data(), col.data(), col_n * sizeof(float)));
    }
  }
}

// The operator library finds the window in integers; the matrix is the same.
TEST(GeneratedIm2col, AgreesWithTheOperatorLibrarysColumnMatrix) {
  unsigned seed = 50;
  for (const yew_ref::ConvGeometry &q : geometries()) {
    const size_t in_n = static_cast<size_t>(q.C) * q.in_h * q.in_w;
    const size_t col_n = static_cast<size_t>(q.C) * q.kh * q.kw * q.out_h * q.out_w;
    const std::vector<float> image = randomFloats(in_n, seed++);
    std::vector<float> ours(col_n), lib(col_n);
    gen::im2col_single_fp32_sse(image.data(), ours.data(), &q.C, &q.in_h, &q.in_w, &q.out_h,
                                &q.out_w, &q.kh, &q.kw, &q.pad_h, &q.pad_w, &q.stride_h,
                                &q.stride_w, &q.dil_h, &q.dil_w);
    yew_x86_im2col(image.data(), q.C, q.in_h, q.in_w, q.kh, q.kw, q.pad_h, q.pad_w, q.stride_h,
                   q.stride_w, q.dil_h, q.dil_w, q.out_h, q.out_w, lib.data());
    // Building the matrix moves input floats and stores zeros without arithmetic, so the
    // comparison is on bits and needs no tolerance.
    ASSERT_EQ(0, memcmp(ours.data(), lib.data(), col_n * sizeof(float)))
        << q.in_h << "x" << q.in_w << " k " << q.kh << "x" << q.kw << " pad " << q.pad_h;
  }
}

// Grids larger than the image gives keep every store inside the matrix.
TEST(GeneratedIm2col, AGridLargerThanTheImageStaysInsideTheMatrix) {
  // With pad 5 the single output's taps lie at rows and columns -5 to -3, all outside the 2x2
  // image, so each of the 9 entries is padding.
  const yew_ref::ConvGeometry q{1, 2, 2, 1, 1, 3, 3, 5, 5, 1, 1, 1, 1};
  GuardedBuffer<float> image(4), col(9);
  // The image is all ones so that a tap wrongly read from it shows as 1 among the expected zeros.
  for (int i = 0; i < 4; ++i) image[i] = 1.0f;
  gen::im2col_single_fp32_sse(image.data(), col.data(), &q.C, &q.in_h, &q.in_w, &q.out_h,
                              &q.out_w, &q.kh, &q.kw, &q.pad_h, &q.pad_w, &q.stride_h,
                              &q.stride_w, &q.dil_h, &q.dil_w);
  EXPECT_TRUE(col.canariesIntact());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(col[i], 0.0f);
}

// Overlapping windows put several column entries on the same pixel, so the result is a sum. The
// reference works in place on a copy of the starting image, and the generated entry starts from
// the same values.
TEST(GeneratedCol2im, ScalesEachPlaneThenAddsTheColumns) {
  const float nan = std::nanf("");
  unsigned seed = 70;
  for (const yew_ref::ConvGeometry &q : geometries())
    for (float beta : {0.0f, 1.0f, 0.5f, nan}) {
      const size_t img_n = static_cast<size_t>(q.C) * q.in_h * q.in_w;
      const size_t col_n = static_cast<size_t>(q.C) * q.kh * q.kw * q.out_h * q.out_w;
      const std::vector<float> col = randomFloats(col_n, seed++);
      std::vector<float> start = randomFloats(img_n, seed++);
      // Multiplying by a beta of 0 would keep this NaN, so a finite first pixel shows that the
      // plane was cleared and not scaled.
      start[0] = beta == 0.0f ? nan : start[0];  // beta 0 never reads the image
      GuardedBuffer<float> image(img_n);
      memcpy(image.data(), start.data(), img_n * sizeof(float));
      std::vector<float> want = start;
      yew_ref::col2im(col.data(), q, beta, want.data());
      gen::col2im_fp32(col.data(), &q.out_h, &q.out_w, &q.C, &q.in_h, &q.in_w, &q.kh, &q.kw,
                       &q.pad_h, &q.pad_w, &q.stride_h, &q.stride_w, &q.dil_h, &q.dil_w, &beta,
                       image.data());
      ASSERT_TRUE(image.canariesIntact());
      for (size_t i = 0; i < img_n; ++i) {
        ASSERT_TRUE(sameValue(want[i], image[i])) << "beta " << beta << " at " << i;
      }
    }
  // C 0 writes nothing.
  const yew_ref::ConvGeometry q{0, 3, 3, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1};
  float image = 5.0f, col = 1.0f, beta = 0.0f;
  gen::col2im_fp32(&col, &q.out_h, &q.out_w, &q.C, &q.in_h, &q.in_w, &q.kh, &q.kw, &q.pad_h,
                   &q.pad_w, &q.stride_h, &q.stride_w, &q.dil_h, &q.dil_w, &beta, &image);
  EXPECT_EQ(image, 5.0f);
}

using BiasFn = decltype(&gen::gemm_bias_fp32_sse);
using GemmFn = decltype(&gen::sgemm_sse);

// C = alpha op(A) op(B) by the same level's GEMM, then scale x bias[j] on every row.
TEST(GeneratedBiasedGemm, BiasModesOnTheLevelsGemm) {
  // Holds the biased entry next to the plain GEMM of the same level, since two levels may round
  // differently. One workspace, sized by the plain GEMM's own figure, serves both calls.
  struct Lv {
    const char *name;
    BiasFn bias;
    GemmFn gemm;
    int64_t ws;
  };
  std::vector<Lv> lvs = {{"sse", gen::gemm_bias_fp32_sse, gen::sgemm_sse, gen::sgemm_workspace_bytes_sse()}};
  if (hasFma()) lvs.push_back({"fma", gen::gemm_bias_fp32_fma, gen::sgemm_fma, gen::sgemm_workspace_bytes_fma()});
  const float nan = std::nanf("");
  // Only mode 1 with a bias pointer changes the product; modes 0 and 2 and a null bias must leave
  // it as the plain GEMM gives it.
  struct Row {
    int M, N, K, mode;
    bool null_bias;
    float scale;
    bool nan_bias;
  };
  const Row rows[] = {{5, 9, 17, 1, false, 0.5f, false},  {13, 30, 70, 1, false, -2.0f, false},
                      {3, 7, 5, 1, true, 0.5f, false},    {9, 11, 8, 0, false, 0.5f, false},
                      {6, 8, 9, 2, false, 0.5f, false},   {4, 9, 3, 1, false, 0.0f, true},
                      {0, 9, 3, 1, false, 1.0f, false}};
  unsigned seed = 90;
  for (const Lv &lv : lvs)
    for (const Row &r : rows)
      for (uint8_t ta : {0, 1})
        for (uint8_t tb : {0, 1}) {
          // The extra element keeps the vector non-empty, and so its data pointer usable, in the
          // row with M 0.
          const std::vector<float> A = randomFloats(static_cast<size_t>(r.M) * r.K + 1, seed++);
          const std::vector<float> B = randomFloats(static_cast<size_t>(r.K) * r.N + 1, seed++);
          std::vector<float> bias = randomFloats(r.N, seed++);
          if (r.nan_bias) bias[r.N / 2] = nan;
          const float alpha = 0.75f, zero = 0.0f;
          // Storage is row-major, so the leading dimension is the stored row length. For M 5 and K
          // 17, A has rows of 17, or rows of 5 when it is stored transposed.
          const int lda = ta ? r.M : r.K, ldb = tb ? r.K : r.N, ldc = r.N;
          // got starts as NaN because the biased entry takes no beta: it must overwrite C, and any
          // accumulation would keep the NaN.
          std::vector<float> want(static_cast<size_t>(r.M) * r.N + 1, 0.0f), got(want.size(), nan);
          got.back() = want.back() = 3.0f;  // past M x N: untouched
          void *ws = yew::common::alignedAlloc(lv.ws, 64);
          lv.gemm(ta ? "T" : "N", tb ? "T" : "N", &r.M, &r.N, &r.K, &alpha, &lda, A.data(), &ldb,
                  B.data(), &zero, &ldc, want.data(), ws);
          if (!r.null_bias && r.mode == 1)
            for (int i = 0; i < r.M; ++i)
              for (int j = 0; j < r.N; ++j) {
                // volatile makes the product round to float before the addition. Without it the
                // compiler could fuse the two into one rounding and the expected bits would
                // change.
                volatile float add = r.scale * bias[j];
                want[i * r.N + j] = want[i * r.N + j] + add;
              }
          if (r.M == 0) got.assign(got.size(), 3.0f), want.assign(want.size(), 3.0f);
          lv.bias(A.data(), B.data(), r.null_bias ? nullptr : bias.data(), &ta, &tb, &r.mode, &r.M,
                  &r.N, &r.K, &alpha, &r.scale, got.data(), ws);
          yew::common::alignedFree(ws);
          for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(sameValue(want[i], got[i]))
                << lv.name << " M " << r.M << " N " << r.N << " mode " << r.mode << " at " << i;
          }
          if (r.nan_bias && r.M > 0) {
            EXPECT_TRUE(std::isnan(got[r.N / 2]));  // 0 x NaN reaches C
          }
        }
  // The 0x1000 level's product is empty: C is the bias rows alone.
  const int M = 3, N = 5, K = 4, mode = 1;
  // A real product of these ones would add 4 to each entry. Since C must be the bias alone, each
  // row is 2, 4, 6, 8, 10, and the NaN fill shows that C was written and not added to.
  const float alpha = 1.0f, scale = 2.0f, bias[5] = {1, 2, 3, 4, 5};
  const uint8_t no = 0;
  std::vector<float> A(12, 1.0f), B(20, 1.0f), C(15, std::nanf(""));
  gen::gemm_bias_fp32_isa4096(A.data(), B.data(), bias, &no, &no, &mode, &M, &N, &K, &alpha,
                              &scale, C.data(), nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(C[i], 2.0f * bias[i % 5]);
  EXPECT_EQ(gen::gemm_bias_fp32_workspace_bytes_isa4096(&no, &no), 230400);
  EXPECT_EQ(gen::gemm_bias_fp32_workspace_bytes_fma(&no, &no), 479232);
  EXPECT_EQ(gen::gemm_bias_fp32_workspace_bytes_sse(&no, &no), 442368);
}

// The flag picks the loop, and both loops must give the same values. Counts 0, 3, 4, 5 and 9 fall
// below, on and just past multiples of 4.
TEST(GeneratedCropCopy, ScaledRowCopyOfBothLoops) {
  const float nan = std::nanf("");
  struct Row {
    int64_t count;
    float alpha, beta;
  };
  const Row rows[] = {{0, 1, 0}, {3, 2, 0}, {4, 0.5f, 1}, {5, 1, 0.25f}, {9, -1, 2}};
  for (const Row &r : rows)
    for (bool flag : {false, true}) {
      const std::vector<float> src = randomFloats(r.count + 1, 3);
      std::vector<float> dst = randomFloats(r.count + 1, 4);
      dst[0] = nan;  // the destination is always read: 0 x NaN stays NaN
      std::vector<float> want = dst;
      for (int64_t i = 0; i < r.count; ++i) {
        // Both products are rounded before they are added, so the expected value is that of
        // separate multiplies and an add, not of a fused operation.
        volatile float a = src[i] * r.alpha, b = want[i] * r.beta;
        want[i] = a + b;
      }
      gen::crop_center_scale_copy(src.data(), dst.data(), &r.alpha, &r.beta, &r.count, &flag);
      // The loop runs one element past count, which must keep its old value; for count 0 that
      // element is the NaN in dst[0].
      for (int64_t i = 0; i <= r.count; ++i) {
        ASSERT_TRUE(sameValue(want[i], dst[i])) << "count " << r.count << " at " << i;
      }
      if (r.count > 0) {
        EXPECT_TRUE(std::isnan(dst[0]));
      }
    }
}

}  // namespace
