// Loads one small network of the convolution family through either description path (caffe
// message, or text parameter map plus weight map) with the model's algorithm settings applied
// before the load, then runs it.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_CONVOLUTION_NET_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_CONVOLUTION_NET_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "layer_net_support.h"

namespace yewwrapper_test {

// Weights per layer name, one list of blobs each (weights, then bias).
using LayerBlobs = std::map<std::string, std::vector<std::vector<float>>>;

enum class DescriptionPath { kCaffe, kMap };

class ConvolutionNet : public LayerNetRun {
 public:
  // The model's load (which throws check_error for refused settings, reported as false with
  // the status), then the net's init and reshape.
  bool load(DescriptionPath path, const std::string &text, const LayerBlobs &blobs);
  int32_t loadStatus() const { return loadStatus_; }

  std::vector<int64_t> dims(const std::string &name);  // W, H, C, N; empty for no such tensor

 private:
  int32_t loadStatus_ = 0;
};

}  // namespace yewwrapper_test

#endif
