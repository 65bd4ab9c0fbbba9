// Helpers shared by the sequence, recurrent, correlation and warping layer types: tensor-count
// guards, shape hand-over from operator shape calls, and the two parameter bases more than one
// type derives from.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_SEQUENCE_COMMON_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_SEQUENCE_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

#include "parameters/layer_param.h"
#include "tensor.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

using TensorList = std::vector<Tensor *>;

// The shape code of these types reads bottoms and tops by index: a description with fewer than
// it reads (or a missing one) fails with status 7 before any is touched.
void requireTensors(const TensorList &bottoms, size_t minBottoms, size_t maxBottoms,
                    const TensorList &tops, size_t minTops, const char *source, int line);

// Reshapes top to the dims an operator shape call wrote; a refused shape (a dim below 1) is a
// failure, never a top left at its old size.
void reshapeTop(Tensor *top, int ndims, const uint64_t *dims, const char *source, int line);
void reshapeTop(Tensor *top, int64_t ndims, const int64_t *dims, const char *source, int line);

// Two inputs an operator reads with one descriptor must agree in element type and dims.
void requireSameShape(const Tensor &a, const Tensor &b, const char *source, int line);

// Correlation type text: 0 only for exactly "MULTIPLY", 1 for any other text.
int32_t correlationTypeOf(const std::string &text);

// The numbers of the correlation types' settings (their type is read apart: text or enum).
struct CorrelationSettings {
  uint64_t kernel_size, pad, stride_1, stride_2, max_displacement;
  int32_t single_direction, pad_shift;
  bool mvn;
};
CorrelationSettings correlationSettings(const ParamMap &layer);
CorrelationSettings correlationSettings(const caffe::LayerParameter &layer);

// Element counts multiplied with an overflow guard: UINT64_MAX when they leave 64 bits, which no
// weight blob matches.
uint64_t checkedProduct(std::initializer_list<uint64_t> factors);
uint64_t checkedSum(std::initializer_list<uint64_t> terms);

// Weight tensors are shaped by inferShape and given memory only once their blob is bound, so a
// hidden size from the model file never allocates before the blob counts have been compared.
void bindWeights(const std::vector<Tensor *> &weights, const float *data);
uint64_t weightCount(const std::vector<Tensor *> &weights);

// ForwardWarp and BackwardWarp: no settings.
class WarpParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
};

// SLLSTM and SLGRNN: Gn gates of the hidden size, weights W_hc, b, W_xc and (three bottoms) W_s.
struct SequenceRecurrentOps {
  int gates;
  bool staticFirst;  // SLLSTM shapes W_s before the others
  const char *source;
  int shapeLine, checkLine;
  int (*outputShape)(uint64_t, const yew_x86_tensor_desc *, int *, uint64_t *);
  int (*check)(uint64_t, const yew_x86_tensor_desc *, const yew_x86_tensor_desc *,
               const yew_x86_tensor_desc *, const yew_x86_tensor_desc *,
               const yew_x86_tensor_desc *, const yew_x86_tensor_desc *,
               const yew_x86_tensor_desc *, const yew_x86_tensor_desc *);
};

class SequenceRecurrentParameter : public LayerParameter {
 public:
  explicit SequenceRecurrentParameter(const SequenceRecurrentOps &ops) : ops_(ops) {}
  void initWeights() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *data) override;
  void prepare() override {}

  // Top 0 from the operator's shape call, then the operator's check of tensors and weights.
  void shapeTops(const TensorList &bottoms, const TensorList &tops);
  std::vector<Tensor *> weights();
  bool hasStatic() const { return bottoms.size() >= 3; }

  Tensor W_hc, b, W_xc, W_s;
  uint64_t num_output = 0;

 private:
  const SequenceRecurrentOps &ops_;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
