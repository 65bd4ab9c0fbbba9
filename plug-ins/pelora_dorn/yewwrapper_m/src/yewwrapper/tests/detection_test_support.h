// Small helpers of the detection family tests: caffe text for inputs and layers, and a load that
// reports how far a network got.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_DETECTION_TEST_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_DETECTION_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "layer_net_support.h"
#include "log.h"

namespace yewwrapper_test {

// "input: 'name' input_dim: [n, c, h, w]".
inline std::string input(const std::string &name, int n, int c, int h, int w) {
  return "input: '" + name + "' input_dim: [" + std::to_string(n) + ", " + std::to_string(c) +
         ", " + std::to_string(h) + ", " + std::to_string(w) + "] ";
}

inline std::string layer(const std::string &type, const std::vector<std::string> &bottoms,
                         const std::vector<std::string> &tops, const std::string &settings) {
  std::string s = "layer { name: 'l_" + tops[0] + "' type: '" + type + "' ";
  for (const auto &b : bottoms) s += "bottom: '" + b + "' ";
  for (const auto &t : tops) s += "top: '" + t + "' ";
  return s + settings + " } ";
}

enum class Stage { Load, Reshape, Ready };

// Loads the network; the model's load may throw check_error (a refused layer), which counts as
// a failed load.
inline Stage loadNet(LayerNetRun &run, const std::string &text) {
  try {
    if (run.load(text)) return Stage::Ready;
  } catch (const hpc::yewwrapper::check_error &) {
    return Stage::Load;
  }
  return run.net() ? Stage::Reshape : Stage::Load;
}

}  // namespace yewwrapper_test

#endif
