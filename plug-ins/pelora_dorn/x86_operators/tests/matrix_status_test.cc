// Status answers of the matrix, recurrent and correlation families: one table of calls with
// the status each must give, the refusals of sizes that leave 64 bits and of settings that would
// write outside the buffers among them; then the shape answers worked out by hand.
#include <functional>
#include <vector>

#include "matrix_test_support.h"
#include "x86_test_support.h"

namespace matrix_status_test {

using matrix_test::desc;

using yew_x86_test::kF32;
using yew_x86_test::kF64;
constexpr int kF16 = 91, kU8 = 51;

// A descriptor with the dims as given, even where their product leaves 64 bits.
yew_x86_tensor_desc raw(int type, std::initializer_list<int64_t> dims) {
  yew_x86_tensor_desc d{};
  d.data_type = type;
  d.ndims = static_cast<int64_t>(dims.size());
  int i = 0;
  for (int64_t v : dims) d.dims[i++] = v;
  for (; i < 6; ++i) d.dims[i] = 1;
  d.count = 1;
  // A product that does not fit turns the count negative instead of wrapping to a plausible size,
  // as for huge_a below, where 2^32 x 2^32 is already too large.
  for (int64_t v : dims) d.count = __builtin_mul_overflow(d.count, v, &d.count) ? -1 : d.count;
  return d;
}

// One call and its expected status. The call is a closure run by the loop at the end of the test,
// and it captures by reference, so the locals it names have to live until then.
struct Row {
  const char *what;
  std::function<int()> call;
  int want;
};

TEST(MatrixStatus, Table) {
  yew_x86_context ctx{1};
  const float one = 1, zero = 0;
  // Shared by the rows as input, output and workspace at once. That works because the forward and
  // backward rows are refused or compute nothing; a row that really computes needs buffers of its
  // own.
  float buf[64] = {};
  // Somewhere for the size and shape calls to write. This test looks at the status alone; the
  // values are checked in ShapesAndRecords.
  uint64_t bytes = 0;
  int nd = 0;
  uint64_t dims[4] = {};
  // Fully connected: M 3, K 4, N 2.
  const auto fx = desc(kF32, {4, 3}), fw = desc(kF32, {4, 2}), fy = desc(kF32, {2, 3});
  // Each of these departs from a good descriptor in one respect: fw64 and f16 in the type, fw3 in
  // having 3 outputs where Y has 2.
  const auto fw64 = desc(kF64, {4, 2}), fw3 = desc(kF32, {4, 3}), f16 = desc(kF16, {4, 3});
  // Matrix multiply: A 3 x 4, B 4 x 5.
  const auto ma = desc(kF32, {1, 4, 3, 1}), mb = desc(kF32, {1, 5, 4, 1}),
             my = desc(kF32, {1, 5, 3, 1}), ma64 = desc(kF64, {1, 4, 3, 1}),
             my_rows = desc(kF32, {1, 5, 2, 1}), mb2 = desc(kF32, {1, 5, 4, 2}),
             ma3 = desc(kF32, {1, 4, 3, 3}), my3 = desc(kF32, {1, 5, 3, 3});
  // The three shapes agree with each other: A has 2^32 columns, B has 2^32 rows, and Y takes the
  // rows and the batch of A. What is left to refuse is the size, since A alone would hold 4 x 2^64
  // elements.
  const auto huge_a = raw(kF32, {1, int64_t{1} << 32, int64_t{1} << 32, 4}),
             huge_b = raw(kF32, {1, 5, int64_t{1} << 32, 1}),
             huge_y = raw(kF32, {1, 5, int64_t{1} << 32, 4});
  // Batched matrix multiply.
  const auto ba = desc(kF32, {1, 3, 4, 2}), bb = desc(kF32, {1, 5, 3, 2}),
             bout3 = desc(kF32, {5, 4, 2}), bi16 = desc(21, {1, 5, 3, 2});
  // The bgemm calls take an array of descriptor pointers and a count. The second array repeats bb,
  // so that the count of three is what is wrong with it.
  const yew_x86_tensor_desc *two[] = {&ba, &bb}, *three[] = {&ba, &bb, &bb},
                            *bad_type[] = {&ba, &bi16};
  // GRU: H 2, B 3, T 4, I 5.
  const int64_t H = 2;
  // X is (I, 1, B, T) and Y is (H, 1, B, T), with 2H in front for two directions. The weights
  // carry 3H for the three gates. The odd ones out are gy_b with batch 2, gh_d with two directions
  // and gw_bad with 4 inputs instead of 5.
  const auto gx = desc(kF32, {5, 1, 3, 4}), gy = desc(kF32, {H, 1, 3, 4}),
             gy2 = desc(kF32, {2 * H, 1, 3, 4}), gy_b = desc(kF32, {H, 1, 2, 4}),
             gw = desc(kF32, {5, 3 * H}), gr = desc(kF32, {H, 3 * H}), gb = desc(kF32, {3 * H}),
             gh = desc(kF32, {H, 3, 1}), gh_d = desc(kF32, {H, 3, 2}),
             gw_bad = desc(kF32, {4, 3 * H});
  // Batch 2^40 and 2^30 steps make 2^70 before the other dims are counted. X and Y share both, so
  // no shape rule can refuse them first.
  const auto gx_huge = raw(kF32, {5, 1, int64_t{1} << 40, int64_t{1} << 30});
  const auto gy_huge = raw(kF32, {H, 1, int64_t{1} << 40, int64_t{1} << 30});
  // Sequence recurrences: I 5, N 3, T 4, H 2.
  const auto sx = desc(kF32, {1, 5, 3, 4}), sx2 = desc(kF32, {2, 5, 3, 4}),
             sy = desc(kF32, {1, H, 3, 4}), shc4 = desc(kF32, {H, 4 * H}),
             sb4 = desc(kF32, {4 * H}), sxc4 = desc(kF32, {5, 4 * H}),
             sxc_bad = desc(kF32, {4, 4 * H}), scont = desc(kF32, {3, 4}),
             scont_bad = desc(kF32, {4, 3}), ss = desc(kF32, {5, 3}),
             sx16 = desc(kF16, {1, 5, 3, 4});
  // Here N x T is 2^62, which still fits. The factor 5 of X and the factor 2 of Y take the counts
  // past the signed 64-bit limit.
  const auto sx_huge = raw(kF32, {1, 5, int64_t{1} << 31, int64_t{1} << 31}),
             sy_huge = raw(kF32, {1, H, int64_t{1} << 31, int64_t{1} << 31});
  // Correlations.
  yew_x86_correlation1d_param c1 = {4, 1, 1, 1, 4, 0, 0, 0, 0};
  // Edits a copy and leaves c1 as it is, so each variant differs from the accepted record in a
  // single field and its refusal can be put down to that field.
  auto c1_with = [&](auto edit) {
    yew_x86_correlation1d_param p = c1;
    edit(p);
    return p;
  };
  const auto c1_type = c1_with([](auto &p) { p.correlation_type = 2; });
  const auto c1_even = c1_with([](auto &p) { p.kernel_size = 2; });
  const auto c1_dir = c1_with([](auto &p) { p.single_direction = 2; });
  // A shift of -5 against a pad of 4: the sign does not matter, only that the magnitude is larger
  // than the pad.
  const auto c1_shift = c1_with([](auto &p) { p.pad_shift = -5; });
  // Displacements from -4 to 4 make 2 x 4 + 1 = 9 output channels, so cy fits and cy_c with 8 does
  // not.
  const auto cx = desc(kF32, {10, 3, 2, 1}), cy = desc(kF32, {10, 3, 9, 1}),
             cy_c = desc(kF32, {10, 3, 8, 1}), cx64 = desc(kF64, {10, 3, 2, 1}),
             cy64 = desc(kF64, {10, 3, 9, 1}), cx16 = desc(21, {10, 3, 2, 1});
  // The template slides over the search image: width 6 - 4 + 1 = 3 and height 5 - 4 + 1 = 2. The
  // template's 8 channels over the 4 of the search image give 2 output channels. y2c claims 3, and
  // 6 in t2_odd is not a multiple of 4.
  const auto t2 = desc(kF32, {4, 4, 8, 1}), s2 = desc(kF32, {6, 5, 4, 1}),
             y2 = desc(kF32, {3, 2, 2, 1}), y2c = desc(kF32, {3, 2, 3, 1}),
             t2_odd = desc(kF32, {4, 4, 6, 1}), s2_64 = desc(kF64, {6, 5, 4, 1});
  yew_x86_bt_cost_volume_param bt = {0, 64, 2, 2, 0, 1.0f, 0.0f, 0};
  // The output has the width that 641 gives at step 2, which leaves the 2 image channels as the
  // thing to refuse.
  const auto bx2 = desc(kF32, {641, 10, 2, 1}), by = desc(kF32, {321, 5, 64, 1});
  yew_x86_correlation_param cr = {4, 1, 1, 1, 4, 0};
  const auto cr_u8 = desc(kU8, {10, 3, 2, 1});

  // The same complaint has different codes by family, and callers may depend on them: an
  // unsupported type is 2 from the fully connected calls, 7 from matmul and 1 from the sequence
  // calls. FLOAT64 in the 1-D correlation passes the check, then gets 2 from the size query and 1
  // from forward.
  const Row rows[] = {
      {"fc check ok", [&] { return yew_x86_fc_check(&fx, &fw, &fy); }, 0},
      {"fc check NULL", [&] { return yew_x86_fc_check(&fx, nullptr, &fy); }, 7},
      {"fc check mixed types", [&] { return yew_x86_fc_check(&fx, &fw64, &fy); }, 7},
      {"fc check W outputs != Y", [&] { return yew_x86_fc_check(&fx, &fw3, &fy); }, 7},
      {"fc size NULL context",
       [&] { return yew_x86_fc_workspace_size(nullptr, &fx, &fw, &fy, &bytes); }, 7},
      {"fc forward FLOAT16",
       [&] {
         // f16 has the dims of fx, so the type of X alone brings the refusal, although the weights
         // and Y are FLOAT32.
         return yew_x86_fc_forward(&ctx, &one, &f16, buf, &fw, buf, nullptr, &zero, &fy, buf, buf);
       },
       2},
      {"fc backward data FLOAT16",
       [&] {
         return yew_x86_fc_backward_data(&ctx, &one, &f16, buf, &fw, buf, &zero, &fx, buf, buf);
       },
       2},
      {"fc backward weights FLOAT16",
       [&] {
         return yew_x86_fc_backward_weights(&ctx, &one, &f16, buf, &fy, buf, &zero, &fw, buf, buf);
       },
       2},
      {"fc backward bias FLOAT16",
       [&] { return yew_x86_fc_backward_bias(&ctx, &one, &f16, buf, &zero, buf); }, 2},
      {"matmul check ok", [&] { return yew_x86_matmul_check(1, &ma, &mb, &my); }, 0},
      {"matmul check mode 0", [&] { return yew_x86_matmul_check(0, &ma, &mb, &my); }, 7},
      {"matmul check mode 5", [&] { return yew_x86_matmul_check(5, &ma, &mb, &my); }, 7},
      {"matmul forward mode 5",
       [&] { return yew_x86_matmul_forward(&ctx, 5, &ma, buf, &mb, buf, buf, &my, buf); }, 7},
      {"matmul check inner mismatch (NT)", [&] { return yew_x86_matmul_check(2, &ma, &mb, &my); },
       7},
      {"matmul check Y rows", [&] { return yew_x86_matmul_check(1, &ma, &mb, &my_rows); }, 7},
      {"matmul check batches 1 and 2 into 1",
       [&] { return yew_x86_matmul_check(1, &ma, &mb2, &my); }, 7},
      {"matmul check batches 3 and 1 into 3",
       [&] { return yew_x86_matmul_check(1, &ma3, &mb, &my3); }, 0},
      {"matmul check batches 3 and 2", [&] { return yew_x86_matmul_check(1, &ma3, &mb2, &my3); },
       7},
      {"matmul check sizes past 64 bits",
       [&] { return yew_x86_matmul_check(1, &huge_a, &huge_b, &huge_y); }, 7},
      {"matmul forward FLOAT64",
       [&] { return yew_x86_matmul_forward(&ctx, 1, &ma64, buf, &mb, buf, buf, &my, buf); }, 7},
      {"matmul size FLOAT64",
       [&] { return yew_x86_matmul_workspace_size(&ctx, 1, &ma64, &mb, &my, &bytes); }, 7},
      {"bgemm shape three inputs", [&] { return yew_x86_bgemm_output_shape(3, three, &nd, dims); },
       7},
      {"bgemm shape ok", [&] { return yew_x86_bgemm_output_shape(2, two, &nd, dims); }, 0},
      {"bgemm shape inner mismatch",
       [&] {
         const yew_x86_tensor_desc *p[] = {&ba, &my};
         return yew_x86_bgemm_output_shape(2, p, &nd, dims);
       },
       9},
      {"bgemm check 3-D output", [&] { return yew_x86_bgemm_check(2, two, &bout3); }, 9},
      {"bgemm check INT16 input", [&] { return yew_x86_bgemm_check(2, bad_type, &ba); }, 7},
      {"bgemm check three inputs", [&] { return yew_x86_bgemm_check(3, three, &ba); }, 7},
      {"gru check ok",
       [&] {
         // One descriptor serves both states and one serves both biases, because their shapes are
         // the same. The four trailing nulls are the weights and biases of the backward direction,
         // unused with the direction flag at 0.
         return yew_x86_gru_check(H, 0, &gx, &gh, &gy, &gh, &gw, &gr, &gb, &gb, nullptr, nullptr,
                                  nullptr, nullptr);
       },
       0},
      {"gru check bidirectional (2H, 1, B, T)",
       [&] {
         // The backward direction reuses the forward descriptors. The initial state may be absent
         // even when the final one is asked for.
         return yew_x86_gru_check(H, 1, &gx, nullptr, &gy2, &gh_d, &gw, &gr, &gb, &gb, &gw, &gr,
                                  &gb, &gb);
       },
       0},
      {"gru check bidirectional without Rbr",
       [&] {
         // Three of the four backward descriptors are not enough: with the flag at 1 the whole set
         // is required.
         return yew_x86_gru_check(H, 1, &gx, nullptr, &gy2, nullptr, &gw, &gr, &gb, &gb, &gw, &gr,
                                  &gb, nullptr);
       },
       7},
      {"gru check H 0",
       [&] {
         return yew_x86_gru_check(0, 0, &gx, nullptr, &gy, nullptr, &gw, &gr, &gb, &gb, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       7},
      {"gru check Y batch",
       [&] {
         return yew_x86_gru_check(H, 0, &gx, nullptr, &gy_b, nullptr, &gw, &gr, &gb, &gb, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       9},
      {"gru check h0 directions",
       [&] {
         // gh_d holds the states of two directions while the flag asks for one. Such a
         // disagreement of shapes answers 9, where a missing descriptor answers 7.
         return yew_x86_gru_check(H, 0, &gx, &gh_d, &gy, nullptr, &gw, &gr, &gb, &gb, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       9},
      {"gru check W inputs",
       [&] {
         return yew_x86_gru_check(H, 0, &gx, nullptr, &gy, nullptr, &gw_bad, &gr, &gb, &gb, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       9},
      {"gru check sizes past 64 bits",
       [&] {
         return yew_x86_gru_check(H, 0, &gx_huge, nullptr, &gy_huge, nullptr, &gw, &gr, &gb, &gb,
                                  nullptr, nullptr, nullptr, nullptr);
       },
       7},
      {"gru size past 64 bits",
       [&] {
         // The descriptors are ordinary here and H is the large number: 16 H B bytes with B 3
         // would be 3 x 2^66.
         return yew_x86_gru_workspace_size(&ctx, uint64_t{1} << 62, 0, &gx, nullptr, &gy, nullptr,
                                           &bytes);
       },
       7},
      {"gru shape H 0",
       [&] { return yew_x86_gru_output_shape(0, 0, &gx, nullptr, &nd, dims, nullptr, nullptr); },
       7},
      {"gru forward Yh without its data",
       [&] {
         // The descriptor of Yh is given and its data pointer is null. The pair has to be both
         // present or both absent.
         return yew_x86_gru_forward(&ctx, H, 0, &gx, buf, nullptr, nullptr, &gy, buf, &gh, nullptr,
                                    &gw, buf, &gr, buf, &gb, buf, &gb, buf, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, buf);
       },
       7},
      {"sllstm check ok",
       [&] { return yew_x86_sllstm_check(H, &sx, &scont, &ss, &sy, &shc4, &sb4, &sxc4, &sxc4); },
       0},
      {"sllstm check X dims[0] 2",
       [&] {
         return yew_x86_sllstm_check(H, &sx2, nullptr, nullptr, &sy, &shc4, &sb4, &sxc4, nullptr);
       },
       9},
      {"sllstm check cont transposed",
       [&] {
         // scont_bad is (T, N) instead of (N, T). It holds the same 12 elements, so only a
         // comparison dim by dim can tell them apart.
         return yew_x86_sllstm_check(H, &sx, &scont_bad, nullptr, &sy, &shc4, &sb4, &sxc4, nullptr);
       },
       9},
      {"sllstm check W_s without S",
       [&] {
         return yew_x86_sllstm_check(H, &sx, nullptr, nullptr, &sy, &shc4, &sb4, &sxc4, &sxc_bad);
       },
       9},
      {"sllstm check NULL bias",
       [&] {
         // The bias is required, while the cont and static inputs may be null, as they are in this
         // row.
         return yew_x86_sllstm_check(H, &sx, nullptr, nullptr, &sy, &shc4, nullptr, &sxc4, nullptr);
       },
       7},
      {"slgrnn check four gates",
       [&] {
         // Weights with 4H outputs are right for sllstm and wrong for slgrnn, which is given the
         // same descriptors here as the accepted kind.
         return yew_x86_slgrnn_check(H, &sx, nullptr, nullptr, &sy, &shc4, &sb4, &sxc4, nullptr);
       },
       9},
      {"sllstm check sizes past 64 bits",
       [&] {
         return yew_x86_sllstm_check(H, &sx_huge, nullptr, nullptr, &sy_huge, &shc4, &sb4, &sxc4,
                                     nullptr);
       },
       7},
      {"slgrnn size past 64 bits",
       [&] {
         // The size query takes no H, so the sizes have to be caught from the X and Y descriptors
         // alone.
         return yew_x86_slgrnn_workspace_size(&ctx, &sx_huge, nullptr, nullptr, &sy_huge, &bytes);
       },
       7},
      {"sllstm forward FLOAT16",
       [&] {
         // sx16 matches sx in its dims and differs in type. The remaining arguments are FLOAT32
         // and would be accepted.
         return yew_x86_sllstm_forward(&ctx, &sx16, buf, nullptr, nullptr, nullptr, nullptr, &shc4,
                                       buf, &sb4, buf, &sxc4, buf, nullptr, nullptr, &sy, buf, buf);
       },
       1},
      {"slgrnn backward FLOAT16",
       [&] {
         return yew_x86_slgrnn_backward(&ctx, &sx16, buf, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &sy, buf, buf, &shc4, buf, buf, &sb4, buf,
                                        buf, &sxc4, buf, buf, nullptr, nullptr, nullptr, buf);
       },
       1},
      {"corr1d check ok", [&] { return yew_x86_correlation1d_check(&c1, &cx, &cy); }, 0},
      {"corr1d check type 2", [&] { return yew_x86_correlation1d_check(&c1_type, &cx, &cy); }, 7},
      {"corr1d check even kernel", [&] { return yew_x86_correlation1d_check(&c1_even, &cx, &cy); },
       7},
      {"corr1d check direction 2", [&] { return yew_x86_correlation1d_check(&c1_dir, &cx, &cy); },
       7},
      {"corr1d check |pad_shift| > pad",
       [&] { return yew_x86_correlation1d_check(&c1_shift, &cx, &cy); }, 7},
      {"corr1d size |pad_shift| > pad",
       [&] { return yew_x86_correlation1d_workspace_size(&ctx, &cx, &cy, &c1_shift, &bytes); }, 7},
      {"corr1d forward |pad_shift| > pad",
       [&] {
         // Forward refuses the record itself and does not count on the caller having run the
         // check, because this setting would place writes outside the buffers.
         return yew_x86_correlation1d_forward(&ctx, nullptr, &cx, buf, buf, &c1_shift, nullptr, buf,
                                              nullptr, &cy, buf);
       },
       7},
      {"corr1d check output channels", [&] { return yew_x86_correlation1d_check(&c1, &cx, &cy_c); },
       7},
      {"corr1d check FLOAT64", [&] { return yew_x86_correlation1d_check(&c1, &cx64, &cy64); }, 0},
      {"corr1d check INT16", [&] { return yew_x86_correlation1d_check(&c1, &cx16, &cy); }, 7},
      {"corr1d size FLOAT64",
       [&] { return yew_x86_correlation1d_workspace_size(&ctx, &cx64, &cy64, &c1, &bytes); }, 2},
      {"corr1d forward FLOAT64",
       [&] {
         // Both descriptors are FLOAT64 and pass the check a few rows up, so the refusal comes
         // from forward alone.
         return yew_x86_correlation1d_forward(&ctx, nullptr, &cx64, buf, buf, &c1, nullptr, buf,
                                              nullptr, &cy64, buf);
       },
       1},
      {"corr1d forward type 2 computes nothing",
       [&] {
         // The check refuses type 2 with 7, yet forward answers 0. The nulls stand where the rows
         // above pass buffers, so any attempt to compute would crash instead of passing unnoticed.
         return yew_x86_correlation1d_forward(&ctx, nullptr, &cx, buf, buf, &c1_type, nullptr,
                                              nullptr, nullptr, &cy, nullptr);
       },
       0},
      {"corr2d check ok", [&] { return yew_x86_correlation2d_check(&s2, &t2, &y2, 1); }, 0},
      {"corr2d check groups 0", [&] { return yew_x86_correlation2d_check(&s2, &t2, &y2, 0); }, 7},
      {"corr2d check output channels",
       [&] { return yew_x86_correlation2d_check(&s2, &t2, &y2c, 1); }, 7},
      {"corr2d shape template C not a multiple",
       [&] { return yew_x86_correlation2d_output_shape(&s2, &t2_odd, &nd, dims, 1); }, 7},
      {"corr2d shape search narrower",
       [&] { return yew_x86_correlation2d_output_shape(&t2, &s2, &nd, dims, 1); }, 7},
      {"corr2d size FLOAT64",
       [&] { return yew_x86_correlation2d_workspace_size(&ctx, &s2_64, &t2, &y2, &bytes, 1); }, 1},
      {"corr2d forward FLOAT64",
       [&] { return yew_x86_correlation2d_forward(&ctx, &s2_64, buf, &t2, buf, buf, &y2, buf, 1); },
       1},
      {"correlation check UINT8", [&] { return yew_x86_correlation_check(&cr, &cr_u8, &cy); }, 7},
      {"bt cost volume check C 2", [&] { return yew_x86_bt_cost_volume_check(&bt, &bx2, &by); }, 7},
  };
  // EXPECT rather than ASSERT, so one wrong status does not hide the rows after it, and the row's
  // text names the failing call.
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.want) << r.what;
}

TEST(MatrixStatus, ShapesAndRecords) {
  int nd = 0;
  uint64_t dims[4] = {7, 7, 7, 7};
  // MatMul: an A batch of 1 takes B's; a mode outside 1..4 leaves columns and rows.
  const auto a1 = desc(kF32, {1, 4, 3, 1}), b5 = desc(kF32, {1, 5, 4, 5});
  ASSERT_EQ(yew_x86_matmul_output_shape(1, &a1, &b5, &nd, dims), 0);
  EXPECT_EQ(dims[1], 5u);
  EXPECT_EQ(dims[2], 3u);
  EXPECT_EQ(dims[3], 5u);
  // The marker shows that mode 0 still returns success but writes neither columns nor rows. A
  // caller cannot take the status as proof that the dims were filled.
  dims[1] = dims[2] = 42;
  ASSERT_EQ(yew_x86_matmul_output_shape(0, &a1, &b5, &nd, dims), 0);
  EXPECT_EQ(dims[1], 42u);
  EXPECT_EQ(dims[2], 42u);
  // BGemm: (1, 3, 4, 2) x (1, 5, 3, 2) gives (1, 5, 4, 2).
  const auto ba = desc(kF32, {1, 3, 4, 2}), bb = desc(kF32, {1, 5, 3, 2});
  const yew_x86_tensor_desc *two[] = {&ba, &bb};
  ASSERT_EQ(yew_x86_bgemm_output_shape(2, two, &nd, dims), 0);
  EXPECT_EQ(std::vector<uint64_t>(dims, dims + 4), (std::vector<uint64_t>{1, 5, 4, 2}));
  // FC sizes: FLOAT64 needs none; UINT8 leaves the count as it was.
  yew_x86_context ctx{2};
  const auto x64 = desc(kF64, {4, 3}), w64 = desc(kF64, {4, 2}), y64 = desc(kF64, {2, 3});
  const auto x8 = desc(kU8, {4, 3}), w8 = desc(kU8, {4, 2}), y8 = desc(kU8, {2, 3});
  // 99 tells a written 0 apart from a count that was not touched, which is the difference between
  // the FLOAT64 and UINT8 answers below.
  uint64_t bytes = 99;
  ASSERT_EQ(yew_x86_fc_workspace_size(&ctx, &x64, &w64, &y64, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  ASSERT_EQ(yew_x86_fc_workspace_size(&ctx, &x8, &w8, &y8, &bytes), 0);
  EXPECT_EQ(bytes, 99u);
  // GRU sizes: 16 H B bytes, 4 H B more without Yh, and the GEMM region.
  const auto gx = desc(kF32, {5, 1, 3, 4}), gh = desc(kF32, {2, 3, 1});
  // Taken from the library instead of written as a number. One value serves the GRU and the
  // sequence sums because both use H 2, batch 3 and 5 inputs.
  const uint64_t gemm = uint64_t(yew_x86_sgemm_nt_workspace_size(2, 3, 6, 5));
  ASSERT_EQ(yew_x86_gru_workspace_size(&ctx, 2, 0, &gx, nullptr, nullptr, &gh, &bytes), 0);
  // With H 2 and B 3 this is 96 bytes plus the region. Dropping Yh in the next call adds 24 and
  // makes it 120, since the last state then needs room in the workspace.
  EXPECT_EQ(bytes, 16u * 2 * 3 + gemm);
  ASSERT_EQ(yew_x86_gru_workspace_size(&ctx, 2, 0, &gx, nullptr, nullptr, nullptr, &bytes), 0);
  EXPECT_EQ(bytes, 20u * 2 * 3 + gemm);
  // Sequence sizes: (9T + 9) N H and (9T + 5) N H elements after the GEMM region.
  const auto sx = desc(kF64, {1, 5, 3, 4}), sy = desc(kF64, {1, 2, 3, 4});
  ASSERT_EQ(yew_x86_sllstm_workspace_size(&ctx, &sx, nullptr, nullptr, &sy, &bytes), 0);
  // The descriptors are FLOAT64, hence 8 bytes an element: 45 x 6 x 8 = 2160 before the region,
  // and 41 x 6 x 8 = 1968 for slgrnn.
  EXPECT_EQ(bytes, 8u * (9 * 4 + 9) * 3 * 2 + gemm);
  ASSERT_EQ(yew_x86_slgrnn_workspace_size(&ctx, &sx, nullptr, nullptr, &sy, &bytes), 0);
  EXPECT_EQ(bytes, 8u * (9 * 4 + 5) * 3 * 2 + gemm);
  // Correlation: kernel 1, pad 4, displacement 4 gives 81 channels.
  yew_x86_correlation_param *cr = nullptr;
  ASSERT_EQ(yew_x86_correlation_param_create(&cr), 0);
  // Read before the set call, so this is the default that create leaves in the record.
  EXPECT_EQ(cr->kernel_size, 1u);
  ASSERT_EQ(yew_x86_correlation_param_set(cr, 4, 1, 1, 1, 4, 0), 0);
  const auto cx = desc(kF32, {10, 6, 2, 1});
  ASSERT_EQ(yew_x86_correlation_output_shape(cr, &cx, &nd, dims), 0);
  // Nine displacements from -4 to 4 in each of the two directions: 9 x 9 = 81.
  EXPECT_EQ(dims[2], 81u);
  EXPECT_EQ(dims[0], 10u);
  EXPECT_EQ(yew_x86_correlation_param_destroy(cr), 0);
  // BTCostVolume: width 641 at step 2 gives 321; type 3 keeps the weights and refuses.
  yew_x86_bt_cost_volume_param *bt = nullptr;
  ASSERT_EQ(yew_x86_bt_cost_volume_param_create(&bt), 0);
  ASSERT_EQ(yew_x86_bt_cost_volume_param_set(bt, 0, 64, 2, 1, 0, 2), 0);
  EXPECT_EQ(bt->image_weight, 0.25f);
  EXPECT_EQ(yew_x86_bt_cost_volume_param_set(bt, 0, 64, 2, 1, 0, 3), 7);
  EXPECT_EQ(bt->image_weight, 0.25f);
  // The refused type is stored all the same, so a set that answers 7 has changed the record. The
  // next call puts type 0 back before the shape is asked for.
  EXPECT_EQ(bt->cost_domain_type, 3);
  ASSERT_EQ(yew_x86_bt_cost_volume_param_set(bt, 0, 64, 2, 1, 0, 0), 0);
  const auto bx = desc(kF32, {641, 10, 3, 1});
  ASSERT_EQ(yew_x86_bt_cost_volume_output_shape(bt, &bx, &nd, dims), 0);
  EXPECT_EQ(dims[0], 321u);
  EXPECT_EQ(dims[2], 64u);
  // The step divides the width, so a 0 written straight into the record must be refused before the
  // division.
  bt->step_w = 0;
  EXPECT_EQ(yew_x86_bt_cost_volume_output_shape(bt, &bx, &nd, dims), 7);
  EXPECT_EQ(yew_x86_bt_cost_volume_param_destroy(bt), 0);
  // Correlation1D record: defaults, set/get round trip, copy, and the count query.
  yew_x86_correlation1d_param *c1 = nullptr, copy{};
  ASSERT_EQ(yew_x86_correlation1d_param_create(&c1), 0);
  EXPECT_EQ(c1->stride_1, 1u);
  EXPECT_EQ(c1->max_displacement, 1u);
  ASSERT_EQ(yew_x86_correlation1d_param_set(c1, 3, 5, 2, 1, 4, -1, 2, 1, 1), 0);
  // The values are read back from the copy, so one pass covers set, copy and get together.
  ASSERT_EQ(yew_x86_correlation1d_param_copy(c1, &copy), 0);
  int32_t dir = 0, shift = 0, type = 0;
  uint64_t pad = 0;
  // A null skips a field the caller does not want. The values asked for differ from each other, so
  // a mix-up between them would show.
  ASSERT_EQ(yew_x86_correlation1d_param_get(&copy, &pad, nullptr, nullptr, nullptr, nullptr, &dir,
                                            &shift, nullptr, &type),
            0);
  EXPECT_EQ(pad, 3u);
  EXPECT_EQ(dir, -1);
  EXPECT_EQ(shift, 2);
  EXPECT_EQ(type, 1);
  int count = 0;
  EXPECT_EQ(yew_x86_correlation1d_param_count(&count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(yew_x86_correlation1d_param_destroy(c1), 0);
  // Destroying null is an error with status 7 here, unlike free, which ignores it.
  EXPECT_EQ(yew_x86_correlation1d_param_destroy(nullptr), 7);
}

// A refused MatMul mode leaves Y as it was.
TEST(MatrixStatus, RefusedMatMulModeLeavesOutput) {
  const auto a = desc(kF32, {1, 2, 2, 1}), y = desc(kF32, {1, 2, 2, 1});
  // All-ones matrices would give 2 in every element if the product were computed, so the marker -9
  // cannot be mistaken for a result.
  std::vector<float> A(4, 1.0f), Y(4, -9.0f), ws(1 << 20);
  // The accepted modes are 1 to 4. These lie just outside on both sides, with one negative value.
  for (int mode : {0, 5, -1})
    EXPECT_EQ(
        yew_x86_matmul_forward(nullptr, mode, &a, A.data(), &a, A.data(), ws.data(), &y, Y.data()),
        7);
  for (float v : Y) EXPECT_EQ(v, -9.0f);
}

}  // namespace matrix_status_test
