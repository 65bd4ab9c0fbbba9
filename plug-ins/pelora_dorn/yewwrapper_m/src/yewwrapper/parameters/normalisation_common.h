// Helpers the normalisation family's parameter and layer classes share.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_NORMALISATION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_NORMALISATION_COMMON_H

#include <cstdint>
#include <vector>

#include "parameters/layer_param.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

// The block under key in a layer's text map; the empty handle when absent, so that every getter
// leaves its default alone.
ParamMap settingsBlock(const ParamMap &layer, const char *key);

// A layer's own bottoms and tops must be there before anything reads them: a description with
// fewer fails the load (check_error 7) instead of reaching past the lists.
void requireTensors(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                    size_t minBottoms, const char *source, int line);

// Shapes a weight tensor (W, H, C, N) and gives it storage; a refused shape throws.
void shapeWeight(Tensor &t, int64_t w, int64_t h, int64_t c, int64_t n, const char *source,
                 int line);
void shapeWeight1d(Tensor &t, int64_t n, const char *source, int line);

// Copies the tensor's values from src (weights bind in FLOAT32 models only) and returns the
// position after them. Only the values are read, whatever storage the layout rounds up to.
const float *takeWeights(Tensor &t, const float *src);

// A top that is not the bottom takes the given dims; a refused shape throws.
void reshapeTop(Tensor *top, const Tensor *bottom, const Dims4 &dims, const char *source, int line);

// The reduced-dims flags of Mean and Variance, W, H, C, N order.
struct StatisticsFlags {
  int32_t flags[4];
  uint8_t keepdim;
  uint8_t outOfRange;  // an entry outside 0..3 was given
};

// Clears the flags, then sets flag 3 - d for each outer-first entry d.
void setStatisticsFlags(StatisticsFlags &s, const std::vector<int32_t> &entries, bool keepdim);
// The flagged dims must be one run of neighbouring dims (or none); anything else is refused with a
// line naming the type (check_error 7): the reduction would write more values than the top holds.
void checkStatisticsFlags(const StatisticsFlags &s, const char *type, const char *source, int line);
// The bottom's dims with every flagged dim set to 1.
Dims4 statisticsShape(const StatisticsFlags &s, const Dims4 &in);

// What Mean and Variance share: the dims to reduce and the keepdim setting.
class StatisticsParameter : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  StatisticsFlags stats{};

 protected:
  virtual const char *typeName() const = 0;     // "Mean"
  virtual const char *settingsKey() const = 0;  // "mean_param"
  virtual const char *source() const = 0;
  // The message's dim entries and keepdim (true when absent).
  virtual void readCaffe(const caffe::LayerParameter &layer, std::vector<int32_t> &dims,
                         bool &keepdim) const = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
