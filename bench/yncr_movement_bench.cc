// The compiled-graph runtime's data-movement and resampling entries on one thread beside oneDNN
// (capped at AVX2, inference, primitives made before timing) and memcpy of the same bytes, same
// shapes, same run: concat of two 1x128x56x56 (nchw; n16chw against nChw16c), the slice of
// 1x256x56x56 at channel 128 (oneDNN: a reorder of each sub-memory), channel shuffle of
// 1x116x28x28 by 2 groups (oneDNN's shuffle_forward), the exchange of 1x1x1024x1024 (oneDNN: a
// reorder ab -> ba) and bilinear x2 of 1x64x56x56 (half-pixel; oneDNN's resampling_linear).
// GB/s counts the bytes read and written. Read ratios of interleaved repetitions:
//   bench_yncr_movement_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdint>
#include <oneapi/dnnl/dnnl.hpp>
#include <random>
#include <vector>

#include "onednn_one_thread.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/interp.h"
#include "yew/neuron/runtime/x86/generated/movement.h"

namespace {

using tag = dnnl::memory::format_tag;
using dt = dnnl::memory::data_type;

// The generator restarts from the same seed on each call, so equal sizes give equal data: both
// concat inputs hold identical values, and a case sees the same numbers on every run. Values lie
// in [-1, 1).
std::vector<float> randomFloats(size_t n) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float &x : v) x = u(gen);
  return v;
}

// Takes the number of floats one iteration reads plus the number it writes, so callers must add
// both sides themselves. A concat passes 4 * 128 * 3136 = 1,605,632 floats, which is 6,422,528
// bytes per iteration.
void rate(benchmark::State &state, int64_t floats) {
  const double bytes = double(floats) * 4;
  // SetBytesProcessed wants the total over the run, so the per-iteration size is multiplied by the
  // iteration count here. The counter below takes the per-iteration size, because its flag makes
  // the library do that scaling and divide by time.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["GB/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

// The engine must stay declared before the stream, which is built from it. mem() wraps the
// caller's pointer without copying, so the vector behind it has to outlive the returned memory and
// must not be resized while it is in use.
struct Onednn {
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};
  dnnl::memory mem(const dnnl::memory::desc &d, float *p) { return dnnl::memory(d, engine, p); }
};

// ---------------------------------------------------------------------------------------------
// Concat of two 1x128x56x56 along channels.

constexpr int32_t kC = 128, kH = 56, kW = 56, kS = kH * kW;

void BM_ours_concat_nchw(benchmark::State &state) {
  std::vector<float> a = randomFloats(kC * kS), b = randomFloats(kC * kS), o(2 * kC * kS);
  const float *in[2] = {a.data(), b.data()};
  // With a batch of one, each nchw input is a single contiguous run of 128 * 3136 = 401,408
  // floats.
  const int32_t k = 2, e = kC, outer = 1, inner = kS;
  int32_t table[4];
  // The table is filled with one call per input before timing starts, so the loop measures the
  // concatenation alone.
  for (int32_t j = 0; j < 2; ++j) concat_nchw_record_input_extent(table, &j, &k, &e);
  for (auto _ : state) {
    concat_fp32_nchw(in, o.data(), &k, &outer, &inner, table);
    // A compiler barrier: writes to memory that other code can reach must be completed in each
    // iteration and cannot be put off or merged across iterations.
    benchmark::ClobberMemory();
  }
  // Two inputs of kC * kS floats are read and an output of 2 * kC * kS is written, hence the
  // factor 4.
  rate(state, 4 * kC * kS);
}

// 128 channels are exactly 8 blocks of 16, so the blocked tensors need no padding and the buffers
// keep their nchw sizes. A channel count that is not a multiple of 16 would need larger buffers.
void BM_ours_concat_n16chw(benchmark::State &state) {
  std::vector<float> a = randomFloats(kC * kS), b = randomFloats(kC * kS), o(2 * kC * kS);
  const float *in[2] = {a.data(), b.data()};
  const int32_t k = 2, e = kC, n = 1, s = kS;
  int32_t table[4];
  for (int32_t j = 0; j < 2; ++j) concat_n16chw_record_input_extent(table, &j, &k, &e);
  for (auto _ : state) {
    concat_fp32_n16chw(in, o.data(), &k, &n, &s, table, 0);
    benchmark::ClobberMemory();
  }
  rate(state, 4 * kC * kS);
}

// Source and destination share the layout t, so the primitive joins the tensors without converting
// between layouts. Descriptors, primitive and argument map are all built before the loop, and the
// vectors they point into stay alive until it ends.
void onednnConcat(benchmark::State &state, tag t) {
  std::vector<float> a = randomFloats(kC * kS), b = randomFloats(kC * kS), o(2 * kC * kS);
  Onednn d;
  const dnnl::memory::desc in({1, kC, kH, kW}, dt::f32, t), out({1, 2 * kC, kH, kW}, dt::f32, t);
  const dnnl::concat::primitive_desc pd(out, 1, {in, in}, d.engine);
  dnnl::concat concat(pd);
  // Sources are numbered upwards from DNNL_ARG_MULTIPLE_SRC in the order given to the primitive
  // descriptor; the second one lands at channel 128 of the output.
  const std::unordered_map<int, dnnl::memory> args = {{DNNL_ARG_MULTIPLE_SRC, d.mem(in, a.data())},
                                                      {DNNL_ARG_MULTIPLE_SRC + 1, d.mem(in, b.data())},
                                                      {DNNL_ARG_DST, d.mem(out, o.data())}};
  for (auto _ : state) {
    concat.execute(d.stream, args);
    // The library allows execute to return before the work is finished, so the wait belongs inside
    // the timed loop.
    d.stream.wait();
    benchmark::ClobberMemory();
  }
  rate(state, 4 * kC * kS);
}

void BM_onednn_concat_nchw(benchmark::State &state) { onednnConcat(state, tag::nchw); }
void BM_onednn_concat_nChw16c(benchmark::State &state) { onednnConcat(state, tag::nChw16c); }

// The concatenation's bytes copied once.
void memcpyOf(benchmark::State &state, int64_t floats) {
  std::vector<float> a = randomFloats(size_t(floats)), o(static_cast<size_t>(floats));
  for (auto _ : state) {
    memcpy(o.data(), a.data(), size_t(floats) * 4);
    benchmark::ClobberMemory();
  }
  // Each float is read once and written once. For the concat size, 2 * 802,816 gives the same
  // 1,605,632 floats that the concat cases report, so the rates compare directly.
  rate(state, 2 * floats);
}

void BM_memcpy_concat_bytes(benchmark::State &state) { memcpyOf(state, 2 * kC * kS); }

// ---------------------------------------------------------------------------------------------
// Slice of 1x256x56x56 at channel 128.

void BM_ours_slice_nchw(benchmark::State &state) {
  std::vector<float> in = randomFloats(2 * kC * kS), a(kC * kS), b(kC * kS);
  float *outs[2] = {a.data(), b.data()};
  // One cut point gives two outputs: channels 0 to 127 go to a and 128 to 255 go to b. The number
  // of output pointers must therefore be k + 1.
  const int32_t n = 1, c = 2 * kC, h = kH, w = kW, axis = 1, k = 1, points[1] = {kC};
  for (auto _ : state) {
    slice_fp32_nchw(in.data(), outs, &n, &c, &h, &w, &axis, points, &k);
    benchmark::ClobberMemory();
  }
  rate(state, 4 * kC * kS);
}

void BM_onednn_slice_nchw_by_reorders(benchmark::State &state) {
  std::vector<float> in = randomFloats(2 * kC * kS), a(kC * kS), b(kC * kS);
  Onednn d;
  const dnnl::memory::desc whole({1, 2 * kC, kH, kW}, dt::f32, tag::nchw);
  const dnnl::memory::desc part({1, kC, kH, kW}, dt::f32, tag::nchw);
  // Both sources wrap the same base pointer; the channel offset lives in the sub-memory
  // descriptor. Adding an offset to in.data() as well would shift the second half twice.
  dnnl::memory src0 = d.mem(whole.submemory_desc({1, kC, kH, kW}, {0, 0, 0, 0}), in.data());
  dnnl::memory src1 = d.mem(whole.submemory_desc({1, kC, kH, kW}, {0, kC, 0, 0}), in.data());
  dnnl::memory dst0 = d.mem(part, a.data()), dst1 = d.mem(part, b.data());
  dnnl::reorder r0(src0, dst0), r1(src1, dst1);
  for (auto _ : state) {
    r0.execute(d.stream, src0, dst0);
    r1.execute(d.stream, src1, dst1);
    // One wait covers both reorders, since they were submitted to the same stream.
    d.stream.wait();
    benchmark::ClobberMemory();
  }
  rate(state, 4 * kC * kS);
}

// ---------------------------------------------------------------------------------------------
// Channel shuffle of 1x116x28x28, 2 groups.

constexpr int32_t kShuffleC = 116, kShuffleS = 28 * 28;

// The blocked layout stores whole blocks of 16, so 116 channels take 8 blocks, or 128 channels of
// storage with 12 of padding. The entry is still given the true count of 116.
void oursShuffle(benchmark::State &state, bool blocked) {
  const int64_t floats = int64_t(blocked ? 128 : kShuffleC) * kShuffleS;
  std::vector<float> in = randomFloats(size_t(floats)), out(static_cast<size_t>(floats));
  const int32_t n = 1, c = kShuffleC, h = 28, w = 28, g = 2;
  for (auto _ : state) {
    (blocked ? channel_shuffle_fp32_nchw16 : channel_shuffle_fp32_nchw)(&n, &c, &h, &w, &g,
                                                                        in.data(), out.data());
    benchmark::ClobberMemory();
  }
  // Counts the 116 real channels in both layouts and leaves the padding out, so that blocked and
  // plain rates share one byte count: 2 * 116 * 784 = 181,888 floats.
  rate(state, 2 * int64_t(kShuffleC) * kShuffleS);
}

void BM_ours_shuffle_nchw(benchmark::State &state) { oursShuffle(state, false); }
void BM_ours_shuffle_n16chw(benchmark::State &state) { oursShuffle(state, true); }

void onednnShuffle(benchmark::State &state, tag t) {
  // Any tag other than nchw is sized for blocks of 16, which fits nChw16c, the one other tag
  // passed in. A layout with larger blocks would need its own size here.
  const int64_t floats = int64_t(t == tag::nchw ? kShuffleC : 128) * kShuffleS;
  std::vector<float> in = randomFloats(size_t(floats)), out(static_cast<size_t>(floats));
  Onednn d;
  const dnnl::memory::desc md({1, kShuffleC, 28, 28}, dt::f32, t);
  const dnnl::shuffle_forward::desc desc(dnnl::prop_kind::forward_inference, md, 1, 2);
  const dnnl::shuffle_forward::primitive_desc pd(desc, d.engine);
  dnnl::shuffle_forward shuffle(pd);
  const std::unordered_map<int, dnnl::memory> args = {{DNNL_ARG_SRC, d.mem(md, in.data())},
                                                      {DNNL_ARG_DST, d.mem(md, out.data())}};
  for (auto _ : state) {
    shuffle.execute(d.stream, args);
    d.stream.wait();
    benchmark::ClobberMemory();
  }
  rate(state, 2 * int64_t(kShuffleC) * kShuffleS);
}

void BM_onednn_shuffle_nchw(benchmark::State &state) { onednnShuffle(state, tag::nchw); }
void BM_onednn_shuffle_nChw16c(benchmark::State &state) { onednnShuffle(state, tag::nChw16c); }
void BM_memcpy_shuffle_bytes(benchmark::State &state) {
  // Copies the unpadded 116 channels, matching the byte count that the shuffle cases report.
  memcpyOf(state, int64_t(kShuffleC) * kShuffleS);
}

// ---------------------------------------------------------------------------------------------
// Exchange of 1x1x1024x1024: the matrix transpose.

constexpr int32_t kSide = 1024;

void BM_ours_exchange(benchmark::State &state) {
  std::vector<float> in = randomFloats(size_t(kSide) * kSide), out(in.size());
  for (auto _ : state) {
    exchange_fp32(kSide, kSide, in.data(), out.data());
    benchmark::ClobberMemory();
  }
  rate(state, 2 * int64_t(kSide) * kSide);
}

// Both descriptors name the same logical matrix and only the storage order differs. Element (i, j)
// sits at i * 1024 + j in the source and at j * 1024 + i in the destination, so the reorder
// physically writes the transpose.
void BM_onednn_reorder_ab_to_ba(benchmark::State &state) {
  std::vector<float> in = randomFloats(size_t(kSide) * kSide), out(in.size());
  Onednn d;
  dnnl::memory src = d.mem(dnnl::memory::desc({kSide, kSide}, dt::f32, tag::ab), in.data());
  dnnl::memory dst = d.mem(dnnl::memory::desc({kSide, kSide}, dt::f32, tag::ba), out.data());
  dnnl::reorder r(src, dst);
  for (auto _ : state) {
    r.execute(d.stream, src, dst);
    d.stream.wait();
    benchmark::ClobberMemory();
  }
  rate(state, 2 * int64_t(kSide) * kSide);
}

void BM_memcpy_exchange_bytes(benchmark::State &state) { memcpyOf(state, int64_t(kSide) * kSide); }

// ---------------------------------------------------------------------------------------------
// Bilinear x2 of 1x64x56x56, half-pixel.

constexpr int32_t kIC = 64;

void oursBilinear(benchmark::State &state, bool blocked) {
  // Only the blocked path calls the FMA entry, so only that path depends on the CPU flag. The
  // check comes before the buffers are allocated and returns at once, leaving the case reported as
  // an error instead of timed.
  if (blocked && !(yew::common::getCpuInfo()->flags & 0x100)) {
    state.SkipWithError("needs FMA");
    return;
  }
  // Doubling height and width turns 56x56 into 112x112, four times the floats. The 64 channels
  // fill 4 blocks of 16 exactly, so one size serves both layouts.
  std::vector<float> in = randomFloats(size_t(kIC) * kS), out(size_t(kIC) * kS * 4);
  const int32_t n = 1, c = kIC, h = kH, w = kW, oh = 2 * kH, ow = 2 * kW, zero = 0;
  for (auto _ : state) {
    (blocked ? interp_fp32_n16chw_fma : interp_fp32_nchw)(in.data(), &n, &c, &h, &w, &oh, &ow,
                                                          &zero, &zero, false, out.data());
    benchmark::ClobberMemory();
  }
  // For every input float read, four output floats are written, which makes 5 * kIC * kS in total.
  rate(state, int64_t(kIC) * kS * 5);
}

void BM_ours_bilinear_x2_nchw(benchmark::State &state) { oursBilinear(state, false); }
void BM_ours_bilinear_x2_n16chw(benchmark::State &state) { oursBilinear(state, true); }

// oneDNN 2.6's resampling JIT code faults on tensors in the caller's memory here, so it runs on
// memory of its own; each layout's primitive and tensors are made once and kept.
struct Resampling {
  // Members are initialised in declaration order, whatever the order of this list: d has to come
  // first because pd and args use its engine, and src and dst have to precede pd. The memories in
  // args are given no pointer, so the library allocates their buffers.
  explicit Resampling(tag t)
      : in(randomFloats(size_t(kIC) * kS)),
        out(size_t(kIC) * kS * 4),
        src({1, kIC, kH, kW}, dt::f32, t),
        dst({1, kIC, 2 * kH, 2 * kW}, dt::f32, t),
        pd(dnnl::resampling_forward::desc(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::resampling_linear, src, dst),
           d.engine),
        primitive(pd),
        args{{DNNL_ARG_SRC, dnnl::memory(src, d.engine)}, {DNNL_ARG_DST, dnnl::memory(dst, d.engine)}} {
    // A raw byte copy is enough for either layout: the values are random, so their order does not
    // matter, and 64 channels need no padding, so the sizes agree.
    memcpy(args[DNNL_ARG_SRC].get_data_handle(), in.data(), in.size() * 4);
  }
  Onednn d;
  std::vector<float> in, out;
  dnnl::memory::desc src, dst;
  dnnl::resampling_forward::primitive_desc pd;
  dnnl::resampling_forward primitive;
  std::unordered_map<int, dnnl::memory> args;
};

void onednnBilinear(benchmark::State &state, tag t) {
  // The benchmark library may call this function several times per case while it settles the
  // iteration count and for repetitions. Keeping the object in a static slot means only the first
  // call for a layout pays for building it.
  static Resampling *kept[2] = {};
  // Slot 0 is nchw and slot 1 is every other tag, so a third layout would silently reuse the
  // object in slot 1. The reference lets the assignment below store into the array.
  Resampling *&r = kept[t == tag::nchw ? 0 : 1];
  if (!r) r = new Resampling(t);
  for (auto _ : state) {
    r->primitive.execute(r->d.stream, r->args);
    r->d.stream.wait();
    benchmark::ClobberMemory();
  }
  rate(state, int64_t(kIC) * kS * 5);
}

void BM_onednn_bilinear_x2_nchw(benchmark::State &state) { onednnBilinear(state, tag::nchw); }
void BM_onednn_bilinear_x2_nChw16c(benchmark::State &state) { onednnBilinear(state, tag::nChw16c); }
void BM_memcpy_bilinear_output_bytes(benchmark::State &state) {
  // Copies as many floats as the bilinear output holds, so an iteration counts 8 * kIC * kS floats
  // read and written against 5 * kIC * kS for the resampling cases. Compare GB/s here, not time
  // per iteration.
  memcpyOf(state, int64_t(kIC) * kS * 4);
}

// Sets only the time unit; the repetition count is left to the command line. Each registration
// runs during static initialisation, before main.
#define YNCR_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)
YNCR_BENCH(BM_ours_concat_nchw);
YNCR_BENCH(BM_onednn_concat_nchw);
YNCR_BENCH(BM_ours_concat_n16chw);
YNCR_BENCH(BM_onednn_concat_nChw16c);
YNCR_BENCH(BM_memcpy_concat_bytes);
YNCR_BENCH(BM_ours_slice_nchw);
YNCR_BENCH(BM_onednn_slice_nchw_by_reorders);
YNCR_BENCH(BM_ours_shuffle_nchw);
YNCR_BENCH(BM_onednn_shuffle_nchw);
YNCR_BENCH(BM_ours_shuffle_n16chw);
YNCR_BENCH(BM_onednn_shuffle_nChw16c);
YNCR_BENCH(BM_memcpy_shuffle_bytes);
YNCR_BENCH(BM_ours_exchange);
YNCR_BENCH(BM_onednn_reorder_ab_to_ba);
YNCR_BENCH(BM_memcpy_exchange_bytes);
YNCR_BENCH(BM_ours_bilinear_x2_nchw);
YNCR_BENCH(BM_onednn_bilinear_x2_nchw);
YNCR_BENCH(BM_ours_bilinear_x2_n16chw);
YNCR_BENCH(BM_onednn_bilinear_x2_nChw16c);
YNCR_BENCH(BM_memcpy_bilinear_output_bytes);

}  // namespace
