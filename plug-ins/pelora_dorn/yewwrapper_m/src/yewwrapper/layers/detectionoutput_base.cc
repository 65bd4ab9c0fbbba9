/*
 * Gives the detection top a fixed shape of kDetectionRows rows of seven values, whatever the sizes
 * of the three required bottoms. The row count thus does not depend on how many detections are
 * found.
 */
#include "layers/detectionoutput_base.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/detectionoutput_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/detectionoutput_base";
}  // namespace

void DetectionOutputBase::reshape() {
  constexpr int kTensorsLine = 14;
  requireWiring(bottoms, tops, 3, 1, kBaseSource, kTensorsLine);
  reshapeOrThrow(*top(0), 7, kDetectionRows, 1, 1, kBaseSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
