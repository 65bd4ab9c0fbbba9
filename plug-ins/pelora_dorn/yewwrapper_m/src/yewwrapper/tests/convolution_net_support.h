// Loads one small network of the convolution family through either description path (caffe
// message, or text parameter map plus weight map) with the model's algorithm settings applied
// before the load, then runs it.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_CONVOLUTION_NET_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_CONVOLUTION_NET_SUPPORT_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "caffe_full.pb.h"
#include "net.h"
#include "netmodel.h"
#include "parammap.h"

namespace yewwrapper_test {

using namespace hpc::yewwrapper;

// Weights per layer name, one list of blobs each (weights, then bias).
using LayerBlobs = std::map<std::string, std::vector<std::vector<float>>>;

enum class DescriptionPath { kCaffe, kMap };

class ConvolutionNet {
 public:
  ConvolutionNet() = default;
  ConvolutionNet(const ConvolutionNet &) = delete;
  ConvolutionNet &operator=(const ConvolutionNet &) = delete;
  ~ConvolutionNet();

  // Runs on the new model before its load (algorithm policy, preset, cache string).
  std::function<void(NetModel &)> configure;

  // The model's load (which throws check_error for refused settings, reported as false with
  // the status), then the net's init and reshape.
  bool load(DescriptionPath path, const std::string &text, const LayerBlobs &blobs);
  int32_t loadStatus() const { return loadStatus_; }

  void setInput(const std::string &name, const std::vector<float> &values);
  std::vector<float> read(const std::string &name);
  std::vector<int64_t> dims(const std::string &name);  // W, H, C, N
  // Reshapes an input and the net; false when the net refuses the new shapes.
  bool reshapeInput(const std::string &name, int64_t w, int64_t h, int64_t c, int64_t n);
  bool forward(int32_t *status = nullptr);

  NetModel *model() const { return model_.get(); }
  Net *net() const { return net_.get(); }

 private:
  caffe::NetParameter message_;  // layers may point into it
  ParamTree tree_;
  std::unique_ptr<NetModel> model_;
  std::unique_ptr<Net> net_;
  int32_t loadStatus_ = 0;
};

}  // namespace yewwrapper_test

#endif
