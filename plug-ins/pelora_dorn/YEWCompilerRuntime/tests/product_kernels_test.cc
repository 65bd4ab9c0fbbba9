// The product-based entries against their ordered references of reference/, bit for bit at the
// SSE and FMA levels, with every output in a guarded buffer; their workspace sizes and the
// packed fc weights exactly; the CTC decoders on hand-made rows and the prefix search against
// brute-force enumeration of all labellings.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "reference/product_reference.h"
#include "yew/neuron/runtime/x86/generated/ctc.h"
#include "yew/neuron/runtime/x86/generated/local_conv.h"
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew_x86_detect.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;
using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::hasFma;
using yew_gen_test::randomFloats;
using yew_gen_test::sameValue;

// Pairs the label shown in failure traces with the flag that selects both the runtime entry and
// the rounding of the reference. The two have to agree, since results are compared bit for bit and
// a fused multiply-add rounds once where a separate multiply and add round twice.
struct Level {
  const char *name;
  bool fma;
};
// The SSE level is in the list unconditionally, while the FMA level joins only when hasFma()
// reports it, because running those entries on a CPU without the instructions would fault. On such
// a machine the loops over levels() cover SSE alone.
std::vector<Level> levels() {
  std::vector<Level> out = {{"sse", false}};
  if (hasFma()) out.push_back({"fma", true});
  return out;
}

// A guarded copy of values (or `n` fill values).
std::unique_ptr<GuardedBuffer<float>> guarded(const std::vector<float> &values) {
  // The buffer has exactly values.size() elements, so an entry that writes past its output reaches
  // the guard and not spare room. Callers choose a fill value that also marks cells the entry
  // never wrote.
  auto b = std::make_unique<GuardedBuffer<float>>(values.size());
  std::copy(values.begin(), values.end(), b->data());
  return b;
}

// Compares element by element and stops at the first difference, so the canary check is reached
// only when all values agree. The ASSERT macros return from this helper alone: the calling test
// carries on with its next statement.
void expectSame(const std::vector<float> &want, const GuardedBuffer<float> &got,
                const std::string &what) {
  // The sizes have to match first, because the loop below indexes got by the length of want.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(sameValue(want[i], got.data()[i]))
        << what << " at " << i << ": " << want[i] << " vs " << got.data()[i];
  EXPECT_TRUE(got.canariesIntact()) << what;
}

// The FMA level needs the larger GEMM workspace. Both numbers are the ones the size test below
// pins for the fc entries, so a change in the runtime's panels has to be made here as well as
// there.
std::vector<uint8_t> gemmWorkspace(bool fma) {
  return std::vector<uint8_t>(fma ? 479232 : 442368);
}

// The expected sizes are written as literals or as small products so that any change of a panel or
// buffer size shows up here. Other tests repeat 442368, 479232 and 230400 when they allocate
// workspaces and must follow such a change.
TEST(ProductEntries, WorkspaceSizesAreTheFixedPanelsAndBuffers) {
  const int32_t M2 = 2, N32 = 32, N33 = 33, N10 = 10, K3 = 3, B2 = 2, H8 = 8, yes = 1, no = 0;
  EXPECT_EQ(442368, x86::matmul_fp32_workspace_bytes_sse());
  EXPECT_EQ(479232, x86::matmul_fp32_workspace_bytes_fma());
  // 230400 equals 82944 + 2 * 73728. With P as the first letter of the mode one 73728 falls away,
  // and with P for both operands the two are gone and 82944 is left.
  EXPECT_EQ(230400, x86::matmul_fp32_workspace_bytes_isa4096("N", "T"));
  EXPECT_EQ(82944 + 73728, x86::matmul_fp32_workspace_bytes_isa4096("P", "N"));
  EXPECT_EQ(82944, x86::matmul_fp32_workspace_bytes_isa4096("P", "P"));
  EXPECT_EQ(442368, x86::fc_fp32_workspace_bytes_sse());
  EXPECT_EQ(479232, x86::fc_fp32_workspace_bytes_fma());
  EXPECT_EQ(128, x86::fc_fp32_workspace_bytes_isa4096(&M2, &N32));  // exact fit of 16
  EXPECT_EQ(704, x86::fc_fp32_workspace_bytes_isa4096(&M2, &N33));  // one past
  // 10 outputs and 3 inputs round up to one block of 64 x 16 floats, which is 1024 * 4 = 4096
  // bytes.
  EXPECT_EQ(4096, x86::fc_original_filter_packed_filter_bytes_isa4096(&N10, &K3));
  // With B 2 and H 8, 192 is 3 * B * H floats in bytes and 64 is B * H floats. The last argument
  // is the flag for a final-state output: without one the workspace holds another B * H floats.
  EXPECT_EQ(192 + 64 + 64 + 479232, x86::gru_fp32_workspace_bytes_fma(&B2, &H8, &no));
  EXPECT_EQ(192 + 64 + 479232, x86::gru_fp32_workspace_bytes_fma(&B2, &H8, &yes));
  EXPECT_EQ(192 + 64 + 64 + 442368, x86::gru_fp32_workspace_bytes_sse(&B2, &H8, &no));
  EXPECT_EQ(192 + 64 + 230400, x86::gru_fp32_workspace_bytes_isa4096(&B2, &H8, &yes));
  const int32_t d0 = 3, d1 = 4, L = 5;
  // 60 is d0 * d1 * L = 3 * 4 * 5, one float for each position and label, on top of the GEMM
  // workspace of the level.
  EXPECT_EQ(4 * 60 + 479232, x86::chain_crf_fp32_workspace_bytes_fma(&d0, &d1, &L));
  EXPECT_EQ(4 * 60 + 442368, x86::chain_crf_fp32_workspace_bytes_sse(&d0, &d1, &L));
  EXPECT_EQ(4 * 60 + 230400, x86::chain_crf_fp32_workspace_bytes_isa4096(&d0, &d1, &L));
  // Correlation: the column matrix of c kh kw x oh ow, none for 1 x 1 filters.
  const int32_t N = 2, C = 8, H = 10, W = 12, Nf = 1, Cf = 16, k3 = 3, k1 = 1;
  const uint32_t G = 2;
  // c is C / G = 8 / 2 = 4 channels per group, and the 3 x 3 filter fits 10 - 3 + 1 = 8 by 12 - 3
  // + 1 = 10 positions in the data. N is 2 but does not enter the product.
  EXPECT_EQ(442368 + 4 * 3 * 3 * 8 * 10 * 4,
            x86::correlation2d_fp32_workspace_bytes_sse(&N, &C, &H, &W, &Nf, &Cf, &k3, &k3, &G));
  EXPECT_EQ(479232,
            x86::correlation2d_fp32_workspace_bytes_fma(&N, &C, &H, &W, &Nf, &Cf, &k1, &k1, &G));
  EXPECT_EQ(230400 + 4 * 3 * 1 * 8 * 12 * 4, x86::correlation2d_fp32_workspace_bytes_isa4096(
                                                &N, &C, &H, &W, &Nf, &Cf, &k3, &k1, &G));
  // Transposed convolution: none for the trivial layer; a stride alone makes it non-trivial.
  const int32_t Co = 6, s1 = 1, s2 = 2, p0 = 0, p1 = 1;
  EXPECT_EQ(442368, x86::deconv_gemm_fp32_workspace_bytes(&N, &H, &W, &Co, &k1, &k1, &s1, &s1,
                                                          &p0, &p0));
  // The extra part is Co * kh * kw * H * W floats: 6 * 1 * 1 * 10 * 12 here, and nine times that
  // for the 3 x 3 kernel below. N does not multiply it.
  EXPECT_EQ(442368 + 4 * 6 * 10 * 12, x86::deconv_gemm_fp32_workspace_bytes(
                                          &N, &H, &W, &Co, &k1, &k1, &s2, &s1, &p0, &p0));
  EXPECT_EQ(442368 + 4 * 9 * 6 * 10 * 12, x86::deconv_gemm_fp32_workspace_bytes(
                                              &N, &H, &W, &Co, &k3, &k3, &s1, &s1, &p1, &p0));
  // The workspace holds one plane with its padding on both sides: (10 + 2) * (12 + 2) floats.
  EXPECT_EQ(12 * 14 * 4, x86::local_conv_fp32_workspace_bytes(&H, &W, &p1, &p1));
}

TEST(ProductEntries, PackedFcWeightsAreBlocksOf64OutputsBy16Inputs) {
  // The shapes cover less than one block, exactly one block, one output and one input past a
  // block, and several blocks with a partial last one.
  for (auto [N, K] : {std::pair<int32_t, int32_t>{10, 3}, {64, 16}, {65, 17}, {130, 40}}) {
    SCOPED_TRACE(std::to_string(N) + " x " + std::to_string(K));
    const std::vector<float> W = randomFloats(size_t(N) * K, 5);
    const int64_t bytes = x86::fc_original_filter_packed_filter_bytes_isa4096(&N, &K);
    // Both counts round up, so 65 outputs by 17 inputs take 2 x 2 blocks, most of whose cells are
    // padding.
    const int64_t nb = (N + 63) / 64, kb = (K + 15) / 16;
    ASSERT_EQ(4 * 64 * nb * 16 * kb, bytes);
    GuardedBuffer<float> packed(static_cast<size_t>(bytes / 4));
    // The nonzero fill proves that the packer itself writes the zeros of the padding, since a cell
    // it skipped would still read 9.
    std::fill(packed.data(), packed.data() + packed.size(), 9.0f);
    x86::fc_original_filter_pack_filter_isa4096(W.data(), &N, &K, packed.data());
    for (int64_t b = 0; b < nb; ++b)
      for (int64_t c = 0; c < kb; ++c)
        for (int64_t i = 0; i < 16; ++i)
          for (int64_t j = 0; j < 64; ++j) {
            // Maps a packed cell back to its weight. For N 65 and K 17, output 64 with input 16 is
            // b 1, j 0, c 1, i 0 and lies at (1 * 2 + 1) * 1024 = 3072. Rows or columns beyond N
            // or K are padding and must be zero.
            const int64_t row = b * 64 + j, col = c * 16 + i;
            const float want = row < N && col < K ? W[row * K + col] : 0.0f;
            // Blocks of one output group follow each other over the inputs, and within a block the
            // 64 outputs of one input are adjacent. The source W is the other way round, with the
            // K inputs of an output adjacent.
            ASSERT_EQ(want, packed[(b * kb + c) * 1024 + i * 64 + j]) << b << " " << c;
          }
    EXPECT_TRUE(packed.canariesIntact());
  }
}

// Every mode at both levels over the batch plans: shared A, shared B, both advancing, and
// counts that neither match nor broadcast (nothing written); the 0x1000 level writes nothing.
TEST(ProductEntries, MatmulEveryModeAndBatchPlanMatchesTheOrderedReference) {
  struct Plan {
    int32_t bA, bB;
    int32_t out;  // products written; 0: none
  };
  const Plan plans[] = {{1, 5, 5}, {3, 2, 0}, {1, 1, 1}, {4, 4, 4}, {4, 1, 4}, {0, 0, 0}};
  struct Size {
    int32_t m, n, k;
  };
  const Size sizes[] = {{2, 4, 3}, {5, 3, 8}, {7, 33, 65}, {9, 10, 1}, {1, 1000, 7}};
  for (int32_t r = 0; r < x86::kMatmulRowCount; ++r) {
    const x86::MatmulRow &row = x86::kMatmulRows[r];
    const bool fma = strcmp(row.level, "fma") == 0, above = strcmp(row.level, "isa4096") == 0;
    // Only the fma rows are skipped on a CPU without FMA. The isa4096 rows run everywhere, as they
    // are expected to leave the output alone.
    if (fma && !hasFma()) continue;
    // The lookup must return this very row and not an equal one, so a pair of mode and level may
    // occur only once in the table.
    EXPECT_EQ(&row, x86::findMatmulRow(row.mode, row.level));
    for (const Plan &plan : plans)
      for (const Size &s : sizes) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + " " + row.level + " batches " +
                     std::to_string(plan.bA) + "/" + std::to_string(plan.bB) + " m" +
                     std::to_string(s.m) + " n" + std::to_string(s.n) + " k" +
                     std::to_string(s.k));
        const size_t sa = size_t(s.m) * s.k, sb = size_t(s.k) * s.n, sc = size_t(s.m) * s.n;
        // A batch count of 0 still allocates one item, so the entry gets real pointers and has to
        // decide from the counts alone that there is nothing to do.
        const std::vector<float> A = randomFloats(sa * std::max(plan.bA, 1), 1);
        const std::vector<float> B = randomFloats(sb * std::max(plan.bB, 1), 2);
        // The output is sized for the larger count even when the plan writes nothing. For 3
        // against 2 batches there are three items of 3.5 in which a stray write would be seen.
        const size_t items = size_t(std::max({plan.bA, plan.bB, 1}));
        auto C = guarded(std::vector<float>(sc * items, 3.5f));
        // want starts with the same 3.5 as C, so items the reference loop does not fill are
        // checked to be untouched.
        std::vector<float> want(sc * items, 3.5f);
        // The level above FMA runs on the empty GEMM: nothing is written.
        for (int32_t i = 0; i < (above ? 0 : plan.out); ++i)
          yew_ref::matmulItem(row.a, row.b, A.data() + (plan.bA == 1 ? 0 : i * sa),
                              B.data() + (plan.bB == 1 ? 0 : i * sb), s.m, s.n, s.k,
                              want.data() + i * sc, fma);
        // One workspace size per level covers all modes here, although some modes need less, as
        // the size test shows for isa4096.
        std::vector<uint8_t> ws(fma ? 479232 : above ? 230400 : 442368);
        // The entry reports 0 also when the batch counts do not fit together and at the level that
        // writes nothing, so the status alone does not tell a caller that a product was computed.
        EXPECT_EQ(0, row.entry(A.data(), B.data(), &plan.bA, &plan.bB, &s.m, &s.n, &s.k,
                               ws.data(), C->data()));
        expectSame(want, *C, "product");
      }
  }
  // A mode without a row yields null, which a caller has to check before using the result.
  EXPECT_EQ(nullptr, x86::findMatmulRow(5, "sse"));
}

// The shape table: rows 1 to 9 (the few-rows path and past it), depths with and
// without whole blocks, outputs with and without whole bias groups; bias on every other run.
TEST(ProductEntries, FullyConnectedOverTheShapeTableMatchesTheOrderedReference) {
  int run = 0;
  for (const Level &level : levels())
    for (int32_t M : {1, 2, 3, 7, 8, 9})
      for (int32_t K : {1, 7, 64, 65, 3136})
        for (int32_t N : {1, 8, 10, 33, 1000}) {
          SCOPED_TRACE(std::string(level.name) + " M" + std::to_string(M) + " K" +
                       std::to_string(K) + " N" + std::to_string(N));
          // Five values of N make the choice flip for a given N from one K to the next. Each level
          // takes 150 runs, an even number, so a shape has the same choice of bias at both levels.
          // run also seeds the data, so inserting a shape changes the inputs of all later ones.
          const bool withBias = ++run % 2 == 0;
          const std::vector<float> in = randomFloats(size_t(M) * K, run);
          const std::vector<float> W = randomFloats(size_t(N) * K, run + 1);
          const std::vector<float> bias = randomFloats(size_t(N), run + 2);
          std::vector<float> want(size_t(M) * N);
          yew_ref::fullyConnected(in.data(), W.data(), withBias ? bias.data() : nullptr, M, K,
                                  N, want.data(), level.fma);
          auto out = guarded(std::vector<float>(want.size(), 0.0f));
          std::vector<uint8_t> ws = gemmWorkspace(level.fma);
          (level.fma ? x86::fc_fp32_fma : x86::fc_fp32_sse)(
              in.data(), out->data(), ws.data(), W.data(), withBias ? bias.data() : nullptr, &M,
              &K, &N);
          expectSame(want, *out, "fc");
        }
}

struct GruCase {
  int32_t T, B, I, H, D;
  bool h0, finalState;
};

// Builds random weights and inputs, runs the reference and the entry of the level on them, and
// compares the outputs. The seeds used run from seed to seed + 31, so callers that want unrelated
// data have to space their seeds further apart than that.
void runGru(const GruCase &c, const Level &level, unsigned seed, bool zeroWeights = false) {
  SCOPED_TRACE(std::string(level.name) + " T" + std::to_string(c.T) + " B" +
               std::to_string(c.B) + " I" + std::to_string(c.I) + " H" + std::to_string(c.H) +
               " D" + std::to_string(c.D) + (c.h0 ? " h0" : "") + (c.finalState ? " Yh" : ""));
  const size_t H3 = 3 * size_t(c.H);
  std::vector<std::vector<float>> w;
  // Four arrays for each direction, in the order the entry takes them: 3H x I, 3H x H and two of
  // 3H. Array i of direction d ends up at w[4 * d + i]. Both directions are filled even when D is
  // 1.
  for (int d = 0; d < 2; ++d) {
    w.push_back(randomFloats(H3 * c.I, seed + 10 * d, -0.5f, 0.5f));
    w.push_back(randomFloats(H3 * c.H, seed + 10 * d + 1, -0.5f, 0.5f));
    w.push_back(randomFloats(H3, seed + 10 * d + 2));
    w.push_back(randomFloats(H3, seed + 10 * d + 3));
  }
  // i % 4 < 2 selects the two matrices of each direction and leaves the arrays at 2 and 3, the
  // biases, random.
  if (zeroWeights)
    for (size_t i = 0; i < w.size(); ++i)
      if (i % 4 < 2) std::fill(w[i].begin(), w[i].end(), 0.0f);
  // These pointers look into the vectors of w, so w must not be changed or go away before the
  // entry has run.
  const float *weights[2][4];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 4; ++i) weights[d][i] = w[size_t(d) * 4 + i].data();
  const std::vector<float> X = randomFloats(size_t(c.T) * c.B * c.I, seed + 30);
  const std::vector<float> h0 = randomFloats(size_t(c.D) * c.B * c.H, seed + 31);
  const size_t ySize = size_t(c.T) * c.B * c.D * c.H, hSize = size_t(c.D) * c.B * c.H;
  std::vector<float> wantY(ySize), wantH(hSize);
  yew_ref::gru(c.T, c.B, c.I, c.H, c.D, X.data(), c.h0 ? h0.data() : nullptr, weights,
               wantY.data(), c.finalState ? wantH.data() : nullptr, level.fma);
  auto Y = guarded(std::vector<float>(ySize, 8.0f));
  auto Yh = guarded(std::vector<float>(hSize, 8.0f));
  // The workspace has to be sized with the same flag the run uses, because a run without a final
  // state needs B * H more floats than one with it.
  const int32_t hasFinal = c.finalState;
  const int64_t bytes = (level.fma ? x86::gru_fp32_workspace_bytes_fma
                                   : x86::gru_fp32_workspace_bytes_sse)(&c.B, &c.H, &hasFinal);
  // Exactly the reported number of bytes, as floats, between guards: an entry that needs more than
  // its own size function says fails the canary check at the end.
  GuardedBuffer<float> ws(static_cast<size_t>(bytes / 4));
  (level.fma ? x86::gru_fp32_fma : x86::gru_fp32_sse)(
      &c.T, &c.B, &c.I, &c.H, &c.D, X.data(), c.h0 ? h0.data() : nullptr, weights[0][0],
      weights[0][1], weights[0][2], weights[0][3], weights[1][0], weights[1][1], weights[1][2],
      weights[1][3], ws.data(), Y->data(), c.finalState ? Yh->data() : nullptr);
  expectSame(wantY, *Y, "Y");
  if (c.finalState) expectSame(wantH, *Yh, "Yh");
  EXPECT_TRUE(ws.canariesIntact());
}

TEST(ProductEntries, GruOverDirectionsStatesAndBatchesMatchesTheOrderedReference) {
  const GruCase cases[] = {
      {1, 1, 1, 1, 1, true, true},  {3, 2, 5, 8, 2, true, true},   {3, 2, 5, 8, 2, false, false},
      {4, 9, 7, 10, 1, true, false}, {2, 3, 64, 33, 2, false, true}, {5, 1, 3, 64, 1, true, true},
  };
  unsigned seed = 100;
  // The step of 50 exceeds the 32 seeds one run spans, so no two runs share an array.
  for (const Level &level : levels())
    for (const GruCase &c : cases) runGru(c, level, seed += 50);
  // Zero weights: z = r = 0.5 from zero gates plus the biases alone.
  for (const Level &level : levels()) runGru({2, 2, 3, 4, 2, true, true}, level, 7, true);
}

// T = B = H = I = 1 with all weights and biases zero: z = r = 0.5 and n = 0, so Y = h0 / 2.
TEST(ProductEntries, GruOfZeroWeightsHalvesTheInitialState) {
  const int32_t one = 1;
  const float zero[3] = {0.0f, 0.0f, 0.0f}, h0 = 3.0f, x = 2.0f;  // 3H values per weight
  float Y = 0.0f, Yh = 0.0f;
  // For B = H = 1 with a final state the entry needs 3 + 1 floats, hence 4 * 4 bytes, plus the
  // GEMM workspace. The larger FMA size is taken so that one buffer serves both levels.
  std::vector<uint8_t> ws(4 * 4 + 479232);
  for (const Level &level : levels()) {
    (level.fma ? x86::gru_fp32_fma : x86::gru_fp32_sse)(
        &one, &one, &one, &one, &one, &x, &h0, zero, zero, zero, zero, nullptr, nullptr,
        nullptr, nullptr, reinterpret_cast<float *>(ws.data()), &Y, &Yh);
    // The new state is z * h0 + (1 - z) * n = 0.5 * 3 + 0.5 * 0 = 1.5. The input of 2 has no
    // influence because its weights are zero, and with a single step Y and Yh are the same value.
    EXPECT_EQ(1.5f, Y) << level.name;
    EXPECT_EQ(1.5f, Yh) << level.name;
  }
}

TEST(ProductEntries, ChainCrfOverLabelsMasksAndFormsMatchesTheOrderedReference) {
  unsigned seed = 300;
  for (const Level &level : levels())
    for (int32_t L : {1, 5, 6, 8, 9})
      for (bool bigram : {false, true})
        for (int maskKind : {0, 1}) {
          SCOPED_TRACE(std::string(level.name) + " L" + std::to_string(L) +
                       (bigram ? " bigram" : "") + (maskKind ? " mask" : ""));
          // The entry takes the two leading dimensions separately while the reference takes their
          // product, so P is the number of positions, 12.
          const int32_t d0 = 3, d1 = 4, K = 7, P = d0 * d1;
          const std::vector<float> X = randomFloats(size_t(P) * K, ++seed);
          // All arrays are drawn whichever form is tested, which keeps the seeds moving by the
          // same seven steps in each run.
          const std::vector<float> Ws = randomFloats(size_t(L) * K, ++seed),
                                   bs = randomFloats(size_t(L), ++seed),
                                   Wt = randomFloats(size_t(L) * L * K, ++seed),
                                   bt = randomFloats(size_t(L) * L, ++seed),
                                   Tm = randomFloats(size_t(L) * L, ++seed);
          std::vector<float> mask = randomFloats(size_t(P), ++seed, 0.5f, 2.0f);
          // Position 1 is switched off entirely and position 2 is scaled by exactly one half; the
          // other positions keep random factors from 0.5 to 2.
          mask[1] = 0.0f, mask[2] = 0.5f;
          std::vector<float> want(size_t(P) * L * L);
          const float *m = maskKind ? mask.data() : nullptr;
          // The reference gets both sets of transition weights and picks by the bigram flag. The
          // entry below gets null for the set its form does not use, so reading the wrong one
          // would crash and not just give other numbers.
          yew_ref::chainCrf(X.data(), m, Ws.data(), bs.data(), Wt.data(), bt.data(), Tm.data(),
                            P, K, L, bigram, want.data(), level.fma);
          auto E = guarded(std::vector<float>(want.size(), 6.0f));
          const int32_t bg = bigram;
          const int64_t bytes = (level.fma ? x86::chain_crf_fp32_workspace_bytes_fma
                                           : x86::chain_crf_fp32_workspace_bytes_sse)(&d0, &d1, &L);
          std::vector<float> ws(static_cast<size_t>(bytes / 4));
          (level.fma ? x86::chain_crf_fp32_fma : x86::chain_crf_fp32_sse)(
              X.data(), m, Ws.data(), bs.data(), bigram ? Wt.data() : nullptr,
              bigram ? bt.data() : nullptr, bigram ? nullptr : Tm.data(), &d0, &d1, &K, &L, &bg,
              ws.data(), E->data());
          expectSame(want, *E, "E");
          if (maskKind) {
            // The L * L scores of position 1 start at offset L * L, and its mask of 0 must clear
            // all of them. A negative zero also passes, since the comparison is by value.
            for (int i = 0; i < L * L; ++i) EXPECT_EQ(0.0f, E->data()[size_t(L) * L + i]);
          }
        }
}

TEST(ProductEntries, CorrelationMatchesTheOrderedReference) {
  struct Case {
    int32_t N, C, H, W, Nf, Cf, kh, kw;
    uint32_t G;
  };
  const Case cases[] = {
      {1, 4, 6, 7, 1, 4, 3, 3, 1},   // one output channel, summed over all channels
      {2, 6, 5, 5, 1, 12, 1, 1, 3},  // 1 x 1: no column matrix; both images on filter set 0
      {4, 4, 9, 8, 2, 8, 2, 3, 2},   // two filter sets of two images each
      {3, 5, 4, 6, 3, 5, 4, 6, 1},   // filters as large as the data: one position
  };
  for (const Level &level : levels())
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(level.name) + " N" + std::to_string(c.N) + " C" +
                   std::to_string(c.C) + " k" + std::to_string(c.kh) + "x" + std::to_string(c.kw));
      const std::vector<float> X = randomFloats(size_t(c.N) * c.C * c.H * c.W, 41);
      const std::vector<float> F = randomFloats(size_t(c.Nf) * c.Cf * c.kh * c.kw, 42);
      // The reference returns the whole output, and its size sets that of the guarded buffer, so
      // the output shape is not computed a second time here.
      const std::vector<float> want = yew_ref::correlation(X.data(), F.data(), c.N, c.C, c.H, c.W,
                                                           c.Nf, c.Cf, c.kh, c.kw, c.G, level.fma);
      auto out = guarded(std::vector<float>(want.size(), -7.0f));
      const int64_t bytes =
          (level.fma ? x86::correlation2d_fp32_workspace_bytes_fma
                     : x86::correlation2d_fp32_workspace_bytes_sse)(&c.N, &c.C, &c.H, &c.W, &c.Nf,
                                                                    &c.Cf, &c.kh, &c.kw, &c.G);
      // For the third case this is the GEMM workspace plus a column matrix of 2 * 2 * 3 = 12 rows
      // by 8 * 6 = 48 positions, 2304 bytes more. The guards check that the entry keeps to it.
      GuardedBuffer<uint8_t> ws(static_cast<size_t>(bytes));
      EXPECT_EQ(0, (level.fma ? x86::correlation2d_fp32_fma : x86::correlation2d_fp32_sse)(
                       X.data(), F.data(), &c.N, &c.C, &c.H, &c.W, &c.Nf, &c.Cf, &c.kh, &c.kw,
                       &c.G, ws.data(), out->data()));
      expectSame(want, *out, "correlation");
      EXPECT_TRUE(ws.canariesIntact());
    }
}

// There is a single entry and its reference takes no rounding flag, so this test does not loop
// over the levels.
TEST(ProductEntries, TransposedConvolutionMatchesTheOrderedReference) {
  struct Case {
    int32_t N, Ci, Hi, Wi, Co, kh, kw, sh, sw, ph, pw, dh, dw;
    bool bias;
  };
  const Case cases[] = {
      {1, 3, 4, 5, 2, 2, 2, 2, 2, 0, 0, 1, 1, true},   // one contribution per input channel
      {2, 4, 5, 5, 3, 1, 1, 1, 1, 0, 0, 1, 1, true},   // trivial: the GEMM writes the output
      {2, 3, 4, 3, 5, 3, 3, 2, 2, 0, 0, 1, 1, true},   // overlapping contributions
      {1, 2, 4, 4, 3, 4, 4, 2, 2, 1, 1, 1, 1, false},  // 4 x 4 s2 p1: out 8
      {1, 2, 3, 4, 2, 3, 2, 1, 2, 1, 0, 2, 1, true},   // dilation
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("k" + std::to_string(c.kh) + " s" + std::to_string(c.sh) + " p" +
                 std::to_string(c.ph));
    const std::vector<float> X = randomFloats(size_t(c.N) * c.Ci * c.Hi * c.Wi, 51);
    const std::vector<float> Wt = randomFloats(size_t(c.Ci) * c.Co * c.kh * c.kw, 52);
    const std::vector<float> bias = randomFloats(size_t(c.Co), 53);
    const std::vector<float> want =
        yew_ref::deconv(X.data(), Wt.data(), c.bias ? bias.data() : nullptr, c.N, c.Ci, c.Hi,
                        c.Wi, c.Co, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, c.dh, c.dw);
    // The entry is told the output size and does not return one, so it has to agree with the
    // reference. The 4 x 4 case gives (4 - 1) * 2 - 2 * 1 + (4 - 1) * 1 + 1 = 8; the dilated case
    // gives 2 - 2 + 2 * 2 + 1 = 5 rows and 6 - 0 + 1 + 1 = 8 columns.
    const int32_t Ho = (c.Hi - 1) * c.sh - 2 * c.ph + (c.kh - 1) * c.dh + 1;
    const int32_t Wo = (c.Wi - 1) * c.sw - 2 * c.pw + (c.kw - 1) * c.dw + 1;
    auto out = guarded(std::vector<float>(want.size(), 4.0f));
    // The size function takes neither the dilation nor the output size: its buffer depends on the
    // kernel, the output channels and the input plane only.
    const int64_t bytes = x86::deconv_gemm_fp32_workspace_bytes(
        &c.N, &c.Hi, &c.Wi, &c.Co, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph, &c.pw);
    GuardedBuffer<uint8_t> ws(static_cast<size_t>(bytes));
    x86::deconv_gemm_fp32(X.data(), out->data(), ws.data(), Wt.data(),
                          c.bias ? bias.data() : nullptr, &c.Hi, &c.Wi, &Ho, &Wo, &c.N, &c.Ci,
                          &c.Co, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph, &c.pw, &c.dh, &c.dw);
    expectSame(want, *out, "deconvolution");
    EXPECT_TRUE(ws.canariesIntact());
  }
}

TEST(ProductEntries, LocalConvEveryEntryMatchesItsRoundingOrder) {
  using Entry = void (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const float *,
                         const float *, uint8_t, float *, float *);
  // An entry with the flag fuses the multiply-add in whole groups of 32 columns and rounds twice
  // in the columns left over, so its reference needs to know where the groups end.
  struct Row {
    const char *name;
    Entry entry;
    bool fusesGroupsOf32;
    bool available;
  };
  const Row rows[] = {{"plain", x86::local_conv_fp32, false, true},
                      {"avx", x86::local_conv_fp32_avx, false, hasAvx()},
                      {"fma", x86::local_conv_fp32_fma, true, hasFma()}};
  struct Case {
    int32_t C, H, W, k, p;
    bool bias;
  };
  const Case cases[] = {{1, 4, 4, 3, 1, false}, {1, 5, 6, 1, 0, true}, {2, 3, 40, 3, 1, true},
                        {3, 7, 64, 5, 2, false}, {1, 2, 31, 3, 2, true}, {2, 9, 33, 1, 1, true}};
  for (const Row &row : rows) {
    // An entry whose instructions the CPU lacks must not be called at all, so its row is passed
    // over.
    if (!row.available) continue;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(row.name) + " W" + std::to_string(c.W) + " k" +
                   std::to_string(c.k) + " p" + std::to_string(c.p));
      const size_t plane = size_t(c.H) * c.W;
      // Only the first plane is filtered: the others hold NaN, which would show.
      std::vector<float> in = randomFloats(plane * c.C, 61);
      std::fill(in.begin() + plane, in.end(), std::nanf(""));
      // Each position of the plane has its own C * k * k weights. The extra plane of values is for
      // the bias, which has no pointer of its own and is read from this same array when the flag
      // is set.
      const std::vector<float> w = randomFloats(size_t(c.C) * c.k * c.k * plane + plane, 62);
      // Integer division rounds down to whole groups: W 40 and 33 give 32, W 64 gives 64, and W 31
      // gives 0, where the fma entry has to match the unfused order throughout.
      const int fusedEnd = row.fusesGroupsOf32 ? c.W / 32 * 32 : 0;
      const std::vector<float> want =
          yew_ref::localConv(in.data(), w.data(), c.bias, c.C, c.H, c.W, c.k, c.p, fusedEnd);
      auto out = guarded(std::vector<float>(plane, 2.0f));
      const int64_t bytes = x86::local_conv_fp32_workspace_bytes(&c.H, &c.W, &c.p, &c.p);
      GuardedBuffer<float> ws(static_cast<size_t>(bytes / 4));
      // The three zeros stand where the test below passes 4, 4 and 9. Both calls are expected to
      // give right results, so the outcome may not depend on these arguments.
      row.entry(c.H, c.W, c.C, 0, 0, 0, c.H, c.W, c.k, c.p, 1, 1, 1, 1, in.data(), w.data(),
                c.bias ? 1 : 0, ws.data(), out->data());
      expectSame(want, *out, "local filter");
      EXPECT_TRUE(ws.canariesIntact());
    }
  }
}

// All weights 1, k 3, p 1 on 4 x 4: each output is its 3 x 3 neighbourhood's sum.
TEST(ProductEntries, LocalConvOfOnesSumsTheNeighbourhood) {
  // w holds 3 x 3 weights for each of the 16 positions and no bias, as the flag is 0. ws is the
  // padded plane of (4 + 2) * (4 + 2) = 36 floats.
  std::vector<float> in(16), w(9 * 16, 1.0f), out(16), ws(36);
  for (int i = 0; i < 16; ++i) in[i] = float(i);
  x86::local_conv_fp32(4, 4, 1, 4, 4, 9, 4, 4, 3, 1, 1, 1, 1, 1, in.data(), w.data(), 0,
                       ws.data(), out.data());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      float sum = 0.0f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (y + dy >= 0 && y + dy < 4 && x + dx >= 0 && x + dx < 4) sum += in[(y + dy) * 4 + x + dx];
      // Exact equality is justified because all inputs and partial sums are small integers, which
      // a float holds exactly in any order of addition.
      EXPECT_EQ(sum, out[y * 4 + x]) << y << " " << x;
    }
}

// CTC: probabilities [T, N, C] built frame by frame for one column.
struct CtcGrid {
  // The grids are row-major with time outermost: the cell of frame t in column n is t * N + n, and
  // its C class values start at that index times C.
  int32_t T, N, C;
  std::vector<float> probs, indicators, labels, positions, scores;
  // The outputs start at 9, which lets a test tell a cell the decoder left alone from one it set
  // to -1. The indicators start at 0, so a column holds no sequence until a test says so.
  CtcGrid(int32_t t, int32_t n, int32_t c)
      : T(t), N(n), C(c), probs(size_t(t) * n * c, 0.0f), indicators(size_t(t) * n, 0.0f),
        labels(size_t(t) * n, 9.0f), positions(size_t(t) * n, 9.0f), scores(size_t(t) * n, 9.0f) {}
  // values must have exactly C entries. A longer list would run on into the next column's frame
  // and a shorter one would leave zeros behind.
  void frame(int32_t t, int32_t n, std::vector<float> values) {
    std::copy(values.begin(), values.end(), probs.begin() + (size_t(t) * N + n) * C);
  }
  // type 0 is the best path, 1 the best path with a threshold on the blank, and 2 the prefix
  // search. The outputs are written into the grid, so each call needs a fresh one if untouched
  // cells are to be recognised.
  int32_t decode(int32_t type, float threshold) {
    return x86::ctc_fp32(T, N, C, type, threshold, indicators.data(), probs.data(), labels.data(),
                         positions.data(), scores.data());
  }
  std::vector<float> column(const std::vector<float> &grid, int32_t n) const {
    std::vector<float> out;
    for (int32_t t = 0; t < T; ++t) out.push_back(grid[size_t(t) * N + n]);
    return out;
  }
};

TEST(ProductEntries, CtcBestPathMergesRunsAndFollowsTheIndicators) {
  using V = std::vector<float>;
  {  // Classes 1 (0.6), 1 (0.7), 2 (0.8): two labels; row 2 keeps -1.
    CtcGrid g(3, 1, 3);
    // An indicator of -n opens a sequence of n frames, the n - 1 frames after it carry 1, and 0
    // marks a cell outside any sequence.
    g.indicators = {-3, 1, 1};
    g.frame(0, 0, {0.3f, 0.6f, 0.1f});
    g.frame(1, 0, {0.2f, 0.7f, 0.1f});
    g.frame(2, 0, {0.1f, 0.1f, 0.8f});
    EXPECT_EQ(0, g.decode(0, 0.0f));
    EXPECT_EQ(V({1, 2, -1}), g.column(g.labels, 0));
    // The two frames of class 1 merge into one label that carries position 1 and score 0.7, both
    // from frame 1. Class 2 follows with frame 2 and 0.8.
    EXPECT_EQ(V({1, 2}), V(g.positions.begin(), g.positions.begin() + 2));
    EXPECT_EQ(V({0.7f, 0.8f}), V(g.scores.begin(), g.scores.begin() + 2));
    EXPECT_EQ(9.0f, g.positions[2]);  // nothing emitted there
  }
  {  // 1, blank, 1 gives two labels; 1, 1 one. Column 1 holds sequences of 2 and 1 frames.
    CtcGrid g(3, 3, 2);
    // Read by columns this is {-3, 1, 1}, {-2, 1, -1} and {0, 0, 0}: one sequence of three frames,
    // one of two followed by one of a single frame, and none.
    g.indicators = {-3, -2, 0, 1, 1, 0, 1, -1, 0};
    for (int t = 0; t < 3; ++t) g.frame(t, 0, t == 1 ? V{0.9f, 0.1f} : V{0.2f, 0.8f});
    for (int t = 0; t < 3; ++t) g.frame(t, 1, V{0.1f, 0.9f});
    for (int t = 0; t < 3; ++t) g.frame(t, 2, V{0.1f, 0.9f});
    EXPECT_EQ(0, g.decode(0, 0.0f));
    EXPECT_EQ(V({1, 1, -1}), g.column(g.labels, 0));
    // Labels are written from the first row of their own sequence. The two frames of the first
    // merge into row 0 and leave -1 in row 1; the same class in row 2 is not merged because it
    // belongs to another sequence.
    EXPECT_EQ(V({1, -1, 1}), g.column(g.labels, 1));  // rows 0 and 2
    EXPECT_EQ(V({-1, -1, -1}), g.column(g.labels, 2));  // indicator 0 in row 0
  }
  {  // A stated length of 3 with one 1.0 after it stops the whole decode.
    CtcGrid g(3, 2, 2);
    // Column 0 reads {-2, 1, -1} and is valid. Column 1 reads {-3, 1, -1}, so its third frame
    // opens a new sequence where a 1 is due.
    g.indicators = {-2, -3, 1, 1, -1, -1};
    for (int t = 0; t < 3; ++t)
      for (int n = 0; n < 2; ++n) g.frame(t, n, V{0.1f, 0.9f});
    EXPECT_EQ(0, g.decode(0, 0.0f));
    EXPECT_EQ(V({1, -1, 1}), g.column(g.labels, 0));  // decoded before the stop
    // The column is filled with -1 and nothing more: the single-frame sequence in its last row is
    // not decoded either. The call still returns 0.
    EXPECT_EQ(V({-1, -1, -1}), g.column(g.labels, 1));
  }
  {  // An unknown decode type writes nothing but the -1 cells.
    CtcGrid g(2, 1, 2);
    g.indicators = {-2, 1};
    g.frame(0, 0, V{0.1f, 0.9f});
    EXPECT_EQ(0, g.decode(3, 0.0f));
    EXPECT_EQ(V({-1, -1}), g.column(g.labels, 0));
  }
}

TEST(ProductEntries, CtcBestPathWithThresholdClosesRunsAtSeparators) {
  using V = std::vector<float>;
  CtcGrid g(3, 1, 3);
  g.indicators = {-3, 1, 1};
  g.frame(0, 0, {0.2f, 0.3f, 0.5f});
  g.frame(1, 0, {0.9f, 0.05f, 0.05f});
  g.frame(2, 0, {0.1f, 0.6f, 0.3f});
  // Blank at 0.9 exceeds the threshold of 0.7 in frame 1 alone, which makes that frame the
  // separator between class 2 and class 1.
  EXPECT_EQ(0, g.decode(1, 0.7f));
  EXPECT_EQ(V({2, 1, -1}), g.column(g.labels, 0));
  // The first label has position 1, the frame of the separator that closes its run, though class 2
  // was seen in frame 0. The second run is still open at the end of the sequence and has the last
  // frame, 2.
  EXPECT_EQ(V({1, 2}), V(g.positions.begin(), g.positions.begin() + 2));
  EXPECT_EQ(V({0.5f, 0.6f}), V(g.scores.begin(), g.scores.begin() + 2));
}

TEST(ProductEntries, CtcPrefixSearchRows) {
  using V = std::vector<float>;
  {  // One frame, blank 0.4 and class 1 0.6: the extension wins.
    CtcGrid g(1, 1, 2);
    g.indicators = {-1};
    g.frame(0, 0, {0.4f, 0.6f});
    // Blank at 0.4 stays under the threshold of 0.7, so the frame is searched. The empty labelling
    // has probability 0.4 and the labelling {1} has 0.6.
    EXPECT_EQ(0, g.decode(2, 0.7f));
    EXPECT_EQ(V({1}), g.labels);
    EXPECT_EQ(9.0f, g.positions[0]);  // positions and scores are not written
  }
  {  // Values that are no distribution keep every extension likely: the capped queue ends the
     // search with the best labelling found, never more labels than frames.
    CtcGrid g(20, 1, 50);
    g.indicators.assign(20, 1.0f);
    g.indicators[0] = -20.0f;
    std::fill(g.probs.begin(), g.probs.end(), 1.0f);
    for (int t = 0; t < 20; ++t) g.probs[size_t(t) * 50] = 0.5f;
    // No blank value reaches a threshold of 2, so no frame is a separator and all 20 frames are
    // searched as one section.
    EXPECT_EQ(0, g.decode(2, 2.0f));
    EXPECT_NE(-1.0f, g.labels[0]);
    for (float label : g.labels)
      EXPECT_TRUE(label == -1.0f || (label >= 1.0f && label < 50.0f)) << label;
  }
  {  // Near-uniform frames over 49 classes: an exact search would visit 49^10 prefixes; the
     // capped queue ends it with the best labelling found.
    CtcGrid g(10, 1, 50);
    g.indicators.assign(10, 1.0f);
    g.indicators[0] = -10.0f;
    const std::vector<float> noise = randomFloats(500, 77, 0.9f, 1.1f);
    for (int t = 0; t < 10; ++t) {
      float sum = 0.0f;
      // The sum is gathered while the row is copied, and the division after it turns the row into
      // a distribution with values near 1 / 50.
      for (int c = 0; c < 50; ++c) sum += g.probs[size_t(t) * 50 + c] = noise[size_t(t) * 50 + c];
      for (int c = 0; c < 50; ++c) g.probs[size_t(t) * 50 + c] /= sum;
    }
    EXPECT_EQ(0, g.decode(2, 2.0f));
    // Which labelling is found depends on where the capped queue stops, so the test asks only that
    // there is one and that each cell is -1 or a class other than the blank.
    EXPECT_NE(-1.0f, g.labels[0]);
    for (float label : g.labels)
      EXPECT_TRUE(label == -1.0f || (label >= 1.0f && label < 50.0f)) << label;
  }
  {  // Every frame a separator: nothing.
    CtcGrid g(3, 1, 2);
    g.indicators = {-3, 1, 1};
    for (int t = 0; t < 3; ++t) g.frame(t, 0, {0.95f, 0.05f});
    EXPECT_EQ(0, g.decode(2, 0.9f));
    EXPECT_EQ(V({-1, -1, -1}), g.labels);
  }
}

// All labellings of up to L labels over classes 1 to K - 1, scored by the CTC forward sum.
double labellingProbability(const std::vector<int> &l, const std::vector<float> &p, int L, int K) {
  // The labels are interleaved with blanks, one before, between and after them: two labels give
  // the 5 states blank, l0, blank, l1, blank. Odd states are labels, even ones the blank, class 0.
  const int S = 2 * int(l.size()) + 1;
  std::vector<double> a(S, 0.0);
  auto label = [&](int s) { return s % 2 ? l[s / 2] : 0; };
  // A path may begin with the leading blank or directly with the first label; all other states
  // start at zero. The empty labelling has the blank state alone.
  a[0] = p[0];
  if (S > 1) a[1] = p[label(1)];
  for (int t = 1; t < L; ++t) {
    std::vector<double> b(S, 0.0);
    for (int s = 0; s < S; ++s) {
      double v = a[s] + (s > 0 ? a[s - 1] : 0.0);
      // The blank between two labels may be skipped only if they differ. Equal neighbours would
      // merge into one, so {1, 1} needs at least three frames and has probability 0 in two.
      if (s > 1 && s % 2 && label(s) != label(s - 2)) v += a[s - 2];
      b[s] = v * p[size_t(t) * K + label(s)];
    }
    // The new column replaces the old one only after all its states are done, because each state
    // reads up to three values of the previous frame.
    a = b;
  }
  // A complete path ends in the trailing blank or in the last label.
  return a[S - 1] + (S > 1 ? a[S - 2] : 0.0);
}

TEST(ProductEntries, CtcPrefixSearchFindsTheMostProbableLabelling) {
  const int K = 3, L = 5;
  std::mt19937 rng(17);
  int checked = 0;
  // Trials without a clear winner are skipped, so the loop allows up to 60 attempts to reach 25
  // comparisons.
  for (int trial = 0; trial < 60 && checked < 25; ++trial) {
    std::vector<float> p(size_t(L) * K);
    for (int t = 0; t < L; ++t) {
      float sum = 0.0f;
      // The offset of 0.05 keeps every class possible in every frame before the row is scaled to
      // sum to 1.
      for (int c = 0; c < K; ++c) sum += p[size_t(t) * K + c] = 0.05f + std::uniform_real_distribution<float>(0, 1)(rng);
      for (int c = 0; c < K; ++c) p[size_t(t) * K + c] /= sum;
    }
    std::map<std::vector<int>, double> all;
    // Starts from the empty labelling and extends each one by each non-blank class, one length at
    // a time. With two classes and five frames that makes 1 + 2 + 4 + 8 + 16 + 32 = 63 labellings.
    std::vector<std::vector<int>> frontier = {{}};
    for (int len = 0; len <= L; ++len) {
      std::vector<std::vector<int>> next;
      for (const auto &l : frontier) {
        all[l] = labellingProbability(l, p, L, K);
        if (len < L)
          for (int c = 1; c < K; ++c) {
            next.push_back(l);
            next.back().push_back(c);
          }
      }
      frontier = next;
    }
    std::vector<std::pair<double, std::vector<int>>> ranked;
    for (const auto &[l, prob] : all) ranked.push_back({prob, l});
    // Sorting through the reverse iterators puts the highest probability first, which is why the
    // probability leads the pair.
    std::sort(ranked.rbegin(), ranked.rend());
    // The decoder works from float inputs and may settle a near tie differently from these sums in
    // double, so only a margin of 1e-4 or more is compared.
    if (ranked[0].first - ranked[1].first < 1e-4) continue;  // no unique best
    ++checked;
    // One sequence over all frames. The five values are spelled out, so the list has to change
    // together with L.
    std::vector<float> ind = {-float(L), 1, 1, 1, 1}, labels(L, 9.0f);
    // The threshold of 2 rules out separators, which would split the search and make it differ
    // from the enumeration over all frames. Positions and scores may be null because the prefix
    // search does not write them.
    ASSERT_EQ(0, x86::ctc_fp32(L, 1, K, 2, 2.0f, ind.data(), p.data(), labels.data(), nullptr,
                               nullptr));
    std::vector<float> want(L, -1.0f);
    for (size_t i = 0; i < ranked[0].second.size(); ++i) want[i] = float(ranked[0].second[i]);
    EXPECT_EQ(want, labels) << "trial " << trial;
  }
  // Keeps the test from passing with too few comparisons if most trials were skipped as ties.
  EXPECT_GE(checked, 10);
}

// The operator library's decoders on the same valid grids give the same cells: columns of
// several sequences, peaked and flat frames, every decode type.
TEST(ProductEntries, CtcDecodersAgreeWithTheOperatorLibrary) {
  const int32_t T = 12, N = 3, C = 5;
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20; ++trial)
    for (int32_t type : {0, 1, 2}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " type " + std::to_string(type));
      CtcGrid g(T, N, C);
      for (int32_t n = 0; n < N; ++n) {
        int32_t t = 0;
        while (t < T) {
          // Lengths are 1 to 6 and cut to the rows that remain, so each sequence is complete and
          // neither decoder meets a malformed grid.
          const int32_t length = std::min<int32_t>(T - t, 1 + int32_t(rng() % 6));
          g.indicators[size_t(t) * N + n] = -float(length);
          for (int32_t j = 1; j < length; ++j) g.indicators[size_t(t + j) * N + n] = 1.0f;
          t += length;
          if (rng() % 5 == 0) break;  // a 0.0 ends the column
        }
        for (int32_t f = 0; f < T; ++f) {
          std::vector<float> p(C);
          float sum = 0.0f;
          // The peak may fall on the blank. Its value of 3.01 to 4 against up to 1 for each of the
          // other four gives it between about 0.43 and 0.99 of the frame, so the threshold of 0.6
          // is passed in some frames and not in others.
          const int32_t peak = int32_t(rng() % C);
          for (int32_t c = 0; c < C; ++c)
            sum += p[c] = (c == peak ? 3.0f : 0.0f) +
                          std::uniform_real_distribution<float>(0.01f, 1.0f)(rng);
          for (float &v : p) v /= sum;
          g.frame(f, n, p);
        }
      }
      // The fill of 77 differs from the 9 of the grid, so comparing all labels also requires both
      // decoders to write every label cell.
      std::vector<float> labels(size_t(T) * N, 77.0f), times = labels, scores = labels;
      yew_x86_tensor_desc ind, prob, out;
      // The descriptors list the innermost dimension first, so the [T, N] grids are given as N, T
      // and the probabilities as C, N, T.
      ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(yew_x86_test::kF32, N, T, &ind));
      ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(yew_x86_test::kF32, C, N, T, &prob));
      ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(yew_x86_test::kF32, N, T, &out));
      const int ctx = 0;
      ASSERT_EQ(0, yew_x86_ctc_forward(&ctx, type, 0.6f, &ind, g.indicators.data(), &prob,
                                       g.probs.data(), &out, labels.data(), times.data(),
                                       scores.data()));
      ASSERT_EQ(0, g.decode(type, 0.6f));
      EXPECT_EQ(labels, g.labels);
      if (type == 2) continue;  // the prefix search writes labels alone
      // Positions and scores are compared only where a label was emitted, because the other cells
      // are not written and still hold the two different fills.
      for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] != -1.0f) {
          EXPECT_EQ(times[i], g.positions[i]) << i;
          EXPECT_EQ(scores[i], g.scores[i]) << i;
        }
    }
}

}  // namespace
