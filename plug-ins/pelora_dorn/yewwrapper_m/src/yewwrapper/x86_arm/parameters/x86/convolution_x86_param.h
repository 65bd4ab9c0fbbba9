// The x86 convolution's parameter object: the bias shape, the algorithm choice under the model's
// policy and the weights packed once for the chosen algorithm. The x86 model hands every
// convolution its policy, preset algorithm and free-original-weights switch before preparation
// and reads the algorithm back into its cache string.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_X86_CONVOLUTION_X86_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_X86_CONVOLUTION_X86_PARAM_H

#include <cstdint>
#include <string>

#include "parameters/convolution_base_param.h"

namespace hpc {
namespace yewwrapper {

// The clock the timing policies read, in seconds. Tests replace it to make the choice
// deterministic; nullptr puts back the operator library's high-resolution clock.
using ConvolutionClock = double (*)();
void setConvolutionClock(ConvolutionClock clock);

class ConvolutionParameterX86 : public ConvolutionParameterBase {
 public:
  ConvolutionParameterX86() = default;
  ~ConvolutionParameterX86() override;

  void inferShape() override;
  void prepare() override;
  int64_t packedWeightSize() override;
  std::string algorithmName() override { return std::to_string(algorithm); }

  // Chooses an algorithm for these shapes and packs the weights for it, as preparation does
  // (a reshape calls it again when the chosen algorithm no longer applies). Needs the original
  // weights: false, with nothing changed, once they were released.
  bool choose(const Tensor &in, const Tensor &out);
  bool weightsReleased() const { return released_; }

  int32_t algorithm = -1;  // -1: none chosen
  int32_t algorithmPolicy = 2;
  float *packedWeights = nullptr;  // 64-byte aligned, for algorithm
  int32_t freeOriginalWeights = 0;

 private:
  int32_t timed(const Tensor &in, const Tensor &out, bool warmUp);
  int32_t smallest(const Tensor &in, const Tensor &out);
  bool workspaceOf(const Tensor &in, const Tensor &out, int32_t algo, int64_t *bytes);
  void pack(int64_t workspaceBytes);

  bool released_ = false;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
