// Helpers shared by the detection and region layers: wiring checks for untrusted descriptions,
// region rows read from network tensors, and the guarded float-to-index conversions their
// kernels need (region values come from the network, so they may be anything).
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_DETECTION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_DETECTION_COMMON_H

#include <cstdint>
#include <vector>

#include "layers/layer.h"
#include "parammap.h"
#include "layers/wiring.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

// The host kernels read and write single-precision floats: status 1 (logged and thrown) for a
// bottom or top of another element type, whose buffer would be read at the wrong size.
void requireFloat(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                  const char *source, int line);

// True when the layer has at least these bottoms and tops. An executor made for a layer that
// is not wired (its reshape refused it) keeps its empty fields and computes nothing.
bool wired(const Layer &layer, size_t minBottoms, size_t minTops);

// Sets a 4-D shape keeping the element type; n may be 0 (no regions, no proposals), the other
// dims must be at least 1. A refused shape fails with the setter's status, logged and thrown.
void reshapeOrThrow(Tensor &t, int64_t w, int64_t h, int64_t c, int64_t n, const char *source,
                    int line);

// Every value of a repeated map key in order; a value that is not a number counts as 0.
std::vector<float> mapFloats(const ParamMap &map, const char *key);

struct Region {
  int64_t batch;
  float x1, y1, x2, y2;
};

// Region r of a row-major table of rows of `stride` floats whose first value is the batch
// index (withBatch) or of four corners (region r then takes batch item r). A batch index that,
// truncated, lies outside [0, batches) fails with status 7, logged and thrown.
Region readRegion(const float *rows, int64_t stride, int64_t r, bool withBatch, int64_t batches,
                  const char *source, int line);

// floor / ceil / truncation to an integer limited to [lo, hi]; NaN gives lo.
int64_t floorIn(float v, int64_t lo, int64_t hi);
int64_t ceilIn(float v, int64_t lo, int64_t hi);
int64_t truncIn(float v, int64_t lo, int64_t hi);

// Rounds half away from zero (C's roundf) and limits like the above.
int64_t roundIn(float v, int64_t lo, int64_t hi);

}  // namespace yewwrapper
}  // namespace hpc

#endif
