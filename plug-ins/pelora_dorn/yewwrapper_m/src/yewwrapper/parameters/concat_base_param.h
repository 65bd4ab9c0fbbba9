// Concat's settings: the joined axis, W first.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CONCAT_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CONCAT_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ConcatParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  void setIndices(std::vector<uint64_t> list) override { indexList = std::move(list); }
  std::vector<uint64_t> indices() override { return indexList; }

  // Top 0 from the bottoms, then the operator's check; used at load and by the layer.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  int32_t axis = 0;
  std::vector<uint64_t> indexList;

 private:
  void store(int32_t stored, const std::string &layerType, const std::string &layerName);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
