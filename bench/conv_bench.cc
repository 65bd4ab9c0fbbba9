// The default module's conv_2d (3 x 3, pad 1, 1 x 64 x 56 x 56 -> 64) and matmul (768 cubed)
// beside OpenBLAS's cblas_sgemm on one thread: the convolution's yardstick builds its columns
// with the module's im2col and multiplies them by the weights in one sgemm. The reference
// operators keep their fixed summation orders; the figures are recorded, not a goal.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "default_op_bench_support.h"
#include "loom.h"
#include "op/conv_ops.h"
#include "op/numeric.h"

#ifdef PELORA_HAVE_OPENBLAS
#include <cblas.h>
extern "C" void openblas_set_num_threads(int);
#endif

namespace {

using default_bench::Op;
using default_bench::random_floats;
using default_bench::tensor;

constexpr uint32_t kC = 64, kHW = 56, kO = 64, kK = 3;
constexpr size_t kImage = size_t(kC) * kHW * kHW, kWeights = size_t(kO) * kC * kK * kK;

void BM_Conv2d3x3(benchmark::State &state) {
  Op conv(0x100, {tensor({1, kC, kHW, kHW}, random_floats(kImage, 1)),
                  tensor({kO, kC, kK, kK}, random_floats(kWeights, 2))});
  if (!conv.op || !op_setting_single_set(conv.op, 1, LOOM_DT_UINT32, kO) ||
      !op_setting_single_set(conv.op, 4, LOOM_DT_UINT32, kK) ||
      !op_setting_single_set(conv.op, 5, LOOM_DT_UINT32, kK) ||
      !op_setting_single_set(conv.op, 2, LOOM_DT_UINT32, 1) ||
      !op_setting_single_set(conv.op, 3, LOOM_DT_UINT32, 1) || !conv.ready())
    return state.SkipWithError("conv_2d did not prepare");
  for (auto _ : state) {
    conv.op->forward(conv.op);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Conv2d3x3)->Unit(benchmark::kMillisecond);

constexpr uint32_t kM = 768;

void BM_Matmul768(benchmark::State &state) {
  Op mm(0x15, {tensor({kM, kM}, random_floats(size_t(kM) * kM, 1)),
               tensor({kM, kM}, random_floats(size_t(kM) * kM, 2))});
  if (!mm.ready()) return state.SkipWithError("matmul did not prepare");
  for (auto _ : state) {
    mm.op->forward(mm.op);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Matmul768)->Unit(benchmark::kMillisecond);

#ifdef PELORA_HAVE_OPENBLAS
void BM_Im2colSgemm3x3(benchmark::State &state) {
  openblas_set_num_threads(1);
  const std::vector<float> x = random_floats(kImage, 1), w = random_floats(kWeights, 2);
  const int S = kHW * kHW, K = kC * kK * kK;
  std::vector<float> col(size_t(S) * K), out(size_t(kO) * S);
  for (auto _ : state) {
    im2col(x.data(), col.data(), kC, kHW, kHW, kK, kK, 1, 1, 1, 1, 1, 1);
    // out (O x S) = w (O x K) . col^T, col being S x K.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kO, S, K, 1.0f, w.data(), K, col.data(),
                K, 0.0f, out.data(), S);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Im2colSgemm3x3)->Unit(benchmark::kMillisecond);

void BM_Sgemm768(benchmark::State &state) {
  openblas_set_num_threads(1);
  const std::vector<float> a = random_floats(size_t(kM) * kM, 1),
                           b = random_floats(size_t(kM) * kM, 2);
  std::vector<float> c(size_t(kM) * kM);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kM, kM, kM, 1.0f, a.data(), kM,
                b.data(), kM, 0.0f, c.data(), kM);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Sgemm768)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
