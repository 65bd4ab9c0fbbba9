/*
 * Produces reproducible layer data, computes the expected convolution by direct summation, and
 * runs a Winograd variant on the same data. The vectors from makeData feed both directReference
 * and runLayer, and both results are laid out as [Cout][Ho][Wo], so a test can compare them
 * element by element. runLayer goes through check, size queries, packing and forward in that
 * order, and stops early when a variant declines the layer.
 */
#include "winograd_support.h"

#include <string.h>

#include <random>

#include "x86_test_support.h"

namespace yew_x86_test {

std::string ConvCase::name(int k) const {
  return std::to_string(Cin) + "->" + std::to_string(Cout) + " " + std::to_string(H) + "x" +
         std::to_string(W) + " pad " + std::to_string(pad_h) + "," + std::to_string(pad_w) +
         " groups " + std::to_string(groups) + " k " + std::to_string(k);
}

// One generator fills input, weights and bias in turn, so changing the order or a size changes all
// the values drawn afterwards for the same seed.
ConvData makeData(const ConvCase &c, int k, uint32_t seed, bool integers) {
  std::mt19937 rng(seed);
  pelora_testing::UniformFloat real(-1.0f, 1.0f);
  auto fill = [&](std::vector<float> &v, size_t n, int range) {
    v.resize(n);
    std::uniform_int_distribution<int> ints(-range, range);
    for (float &x : v) x = integers ? float(ints(rng)) : real(rng);
  };
  ConvData d;
  fill(d.input, size_t(c.Cin) * c.H * c.W, 3);
  fill(d.weights, size_t(c.Cout) * (c.Cin / c.groups) * k * k, 2);
  fill(d.bias, size_t(c.Cout), 4);
  return d;
}

std::vector<double> directReference(const ConvCase &c, int k, const ConvData &d) {
  const int Ho = c.Ho(k), Wo = c.Wo(k), cin = c.Cin / c.groups, cout = c.Cout / c.groups;
  std::vector<double> out(size_t(std::max(0, c.Cout * Ho * Wo)));
  for (int o = 0; o < c.Cout; ++o) {
    // Output channels are split evenly over the groups. With 6 inputs, 34 outputs and 2 groups,
    // cin is 3 and cout 17, so output 20 belongs to group 1 and reads input channels 3 to 5.
    const int g = o / cout;
    for (int y = 0; y < Ho; ++y)
      for (int x = 0; x < Wo; ++x) {
        double s = 0.0;
        for (int ci = 0; ci < cin; ++ci) {
          const float *plane = d.input.data() + size_t(g * cin + ci) * c.H * c.W;
          const float *w = d.weights.data() + (size_t(o) * cin + ci) * k * k;
          for (int i = 0; i < k; ++i) {
            const int yy = y + i - c.pad_h;
            // Skipping a position outside the image equals adding zero padding: with pad 1, y = 0
            // and i = 0 give row -1.
            if (yy < 0 || yy >= c.H) continue;
            for (int j = 0; j < k; ++j) {
              const int xx = x + j - c.pad_w;
              if (xx < 0 || xx >= c.W) continue;
              s += double(plane[yy * c.W + xx]) * double(w[i * k + j]);
            }
          }
        }
        out[(size_t(o) * Ho + y) * Wo + x] = s + double(d.bias[o]);
      }
  }
  return out;
}

LayerRun runLayer(const yew_x86::winograd::Variant &v, const ConvCase &c, const ConvData &d) {
  LayerRun run;
  const int k = v.kernel, cin = c.Cin / c.groups, cout = c.Cout / c.groups;
  // A declined layer returns the defaults: applies is false and the output is empty.
  if (!v.check(c.H, c.W, cin, k, k, 1, 1, c.pad_h, c.pad_w, cout)) return run;
  const int64_t ws_bytes = v.workspace_size(c.H, c.W, cin, c.pad_h, c.pad_w, cout);
  const int64_t packed_bytes = v.packed_size(cin, cout);
  // A negative size is how a variant reports a layer it cannot handle.
  if (ws_bytes < 0 || packed_bytes < 0) return run;
  run.applies = true;
  const int64_t Ho = c.Ho(k), Wo = c.Wo(k);
  // Rounds up to a multiple of 64: 100 bytes become 128, and bytes 100 to 127 must still hold 0x5A
  // after the run.
  const size_t ws_rounded = size_t((ws_bytes + 63) / 64 * 64);
  GuardedBuffer<uint8_t> ws(ws_rounded);
  memset(ws.data(), 0x5A, ws_rounded);
  // Sizes are in bytes per group; each group gets its own slice of floats, while scratch and
  // workspace are reused by all groups.
  const size_t slice = size_t(packed_bytes / 4);
  GuardedBuffer<float> packed(slice * c.groups);
  GuardedBuffer<float> scratch(size_t(v.pack_scratch_floats));
  GuardedBuffer<float> input(d.input.size()), bias(d.bias.size());
  memcpy(input.data(), d.input.data(), d.input.size() * sizeof(float));
  memcpy(bias.data(), d.bias.data(), d.bias.size() * sizeof(float));
  const size_t out_n = size_t(std::max<int64_t>(0, c.Cout * Ho * Wo));
  // At least one element is allocated, even when the layer has no output.
  GuardedBuffer<float> output(std::max<size_t>(out_n, 1));
  for (int g = 0; g < c.groups; ++g)
    v.pack_filter(d.weights.data() + size_t(g) * cout * cin * k * k, cin, cout, scratch.data(),
                  packed.data() + g * slice);
  for (int g = 0; g < c.groups; ++g)
    v.forward(input.data() + size_t(g) * cin * c.H * c.W, c.H, c.W, cin, c.pad_h, c.pad_w,
              packed.data() + g * slice, cout, bias.data() + size_t(g) * cout, ws.data(),
              output.data() + size_t(g) * cout * Ho * Wo);
  for (size_t i = size_t(ws_bytes); i < ws_rounded; ++i)
    if (ws[i] != 0x5A) run.within_sizes = false;
  run.within_sizes = run.within_sizes && ws.canariesIntact() && packed.canariesIntact() &&
                     output.canariesIntact();
  run.output.assign(output.data(), output.data() + out_n);
  return run;
}

}  // namespace yew_x86_test
