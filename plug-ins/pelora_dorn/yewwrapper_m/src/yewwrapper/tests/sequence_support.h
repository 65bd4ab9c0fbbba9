// Support of the sequence family's layer tests: a layer run by hand over tensors the test owns
// (for tensor ranks no network input has) and seeded values.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_SEQUENCE_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_SEQUENCE_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "layer_net_support.h"
#include "layers/layer.h"
#include "log.h"
#include "parameters/layer_param.h"
#include "weights.h"
#include "x86_arm/cpumodel.h"

namespace yewwrapper_test {

std::vector<float> seededValues(size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f);
std::vector<double> widen(const std::vector<float> &v);

// A network input of dims (n, c, h, w) in caffe text.
std::string shape(const std::string &name, int64_t n, int64_t c, int64_t h, int64_t w);

// Every value within tolerance (relative above magnitude 1) of the reference.
void expectNear(const std::vector<float> &got, const std::vector<double> &want, const char *what,
                double tolerance = 1e-5);

// Runs one layer over plain host tensors: parameter shape inference and weights, then the
// layer's reshape, prepare, executor and one execute.
class HandLayerRun {
 public:
  HandLayerRun();
  ~HandLayerRun();
  // A FLOAT32 tensor of the given dims (innermost first) holding values (zeros when empty).
  Tensor *tensor(const std::vector<int64_t> &dims, const std::vector<float> &values = {});
  // Wires bottoms and tops into both objects; false when a step throws check_error.
  bool run(LayerParameter &param, Layer &layer, const std::vector<Tensor *> &bottoms,
           const std::vector<Tensor *> &tops, const std::vector<float> &weights,
           int32_t *status = nullptr);
  static std::vector<float> values(Tensor *t);

 private:
  X86ARMModel model_{NetModelOptions{}};
  yew_x86_context *context_ = nullptr;
  std::vector<std::unique_ptr<Tensor>> tensors_;
  std::vector<char> workspace_;
};

}  // namespace yewwrapper_test

#endif
