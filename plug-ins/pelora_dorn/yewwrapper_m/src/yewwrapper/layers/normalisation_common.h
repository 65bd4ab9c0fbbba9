// What the Mean and Variance layers share: the reduced dims, copied from the parameter object at
// every reshape, and the host computation over them.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_NORMALISATION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_NORMALISATION_COMMON_H

#include <cstdint>

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class StatisticsLayer : public Layer {
 public:
  StatisticsLayer(const char *typeName, const char *source)
      : typeName_(typeName), source_(source) {}
  // The computation reads single-precision values over the flagged run: other element types
  // and other flag sets are refused (check_error 7).
  void reshape() override;

  int32_t flags[4] = {0, 0, 0, 0};  // W, H, C, N; 1 = reduce
  uint8_t keepdim = 1;

 private:
  const char *typeName_;
  const char *source_;
};

class StatisticsExecutor : public Executor {
 public:
  explicit StatisticsExecutor(bool variance) : variance_(variance) {}
  void execute() override;

  yew_x86_context *context = nullptr;
  uint64_t W = 0, H = 0, C = 0, N = 0;
  int32_t flags[4] = {0, 0, 0, 0};
  const float *inData = nullptr;
  float *outData = nullptr;

 private:
  bool variance_;
};

// Fills e from the layer; null stays null.
Executor *fillStatisticsExecutor(StatisticsLayer &layer, StatisticsExecutor *e);

}  // namespace yewwrapper
}  // namespace hpc

#endif
