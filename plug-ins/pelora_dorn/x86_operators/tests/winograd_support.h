// Plain float64 cross-correlation with zero padding, groups and bias: the oracle of the Winograd
// tests, and a front that runs one variant over a layer the way the operator library's
// convolution does (filter packed per group, one forward per group, one shared workspace).
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_WINOGRAD_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_WINOGRAD_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "conv/winograd/winograd_table.h"

namespace yew_x86_test {

struct ConvCase {
  int Cin, Cout, H, W, pad_h, pad_w, groups;  // channels over all groups
  int Ho(int k) const { return H + 2 * pad_h - k + 1; }
  int Wo(int k) const { return W + 2 * pad_w - k + 1; }
  std::string name(int k) const;
};

struct ConvData {
  std::vector<float> input, weights, bias;  // [Cin][H][W], [Cout][Cin/g][k][k], [Cout]
};

// Uniform values in [-1, 1), or small integers (input -3..3, weights -2..2, bias -4..4).
ConvData makeData(const ConvCase &c, int k, uint32_t seed, bool integers);

// [Cout][Ho][Wo] in float64, sums over channels, then kernel rows, then columns.
std::vector<double> directReference(const ConvCase &c, int k, const ConvData &d);

struct LayerRun {
  bool applies = false;  // the check and both size queries accepted the layer
  bool within_sizes = true;  // nothing written past the reported workspace and packed sizes
  std::vector<float> output;
};

// Checks, sizes, packs and runs the variant over every group. Workspace, packed filter, input
// and output sit in guarded buffers; the bytes between the reported workspace size and its
// rounding to 64 (the caller's padding) are canaries.
LayerRun runLayer(const yew_x86::winograd::Variant &v, const ConvCase &c, const ConvData &d);

}  // namespace yew_x86_test

#endif
