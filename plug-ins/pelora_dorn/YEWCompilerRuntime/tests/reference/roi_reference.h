// Plain ordered references of the ROI, detection and warp entries: one output element at a
// time, in the order of operations the entries promise, on dense nchw arrays (blocked tests
// pack and unpack around them). Inputs are assumed finite where a conversion to an integer
// would otherwise be undefined.
// Defined in roi_reference.cc, which compiles optimised (references.cmake) however its callers
// compile.
#ifndef YEW_RUNTIME_TESTS_REFERENCE_ROI_REFERENCE_H
#define YEW_RUNTIME_TESTS_REFERENCE_ROI_REFERENCE_H

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <utility>
#include <vector>

namespace roi_ref {

using Floats = std::vector<float>;

struct Map {
  int64_t N, C, H, W;
  float at(const Floats &f, int64_t b, int64_t c, int64_t y, int64_t x) const {
    return f[size_t(((b * C + c) * H + y) * W + x)];
  }
};

// The image of a record, -1 outside 0..N-1.
int64_t imageOf(float v, int64_t N);

Floats roiPool(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH, int64_t PW,
               float s);

Floats psRoiPool(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t D, int64_t G,
                 float t, float s);

// ROI align with the exact bin maximum.
Floats roiAlignExact(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                     int64_t PW, float s);

// ROI align pooling (maximum of n x n samples); blocked picks the n16chw association.
Floats alignPoolingMax(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                       int64_t PW, float s, int32_t n, bool blocked);

// Pod ROI align pooling: the average of its sample grid.
Floats alignPoolingPod(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                       int64_t PW, float s, int32_t n);

// n16chw packing of a dense (N, C, H, W) array, padding lanes from pad.
Floats pack16(const Map &m, const Floats &f, const Floats &pad);

Floats unpack16(const Map &m, const Floats &f);

// Detection output: rows of 7 and the count written.
struct Detection {
  int32_t K, background;
  float nms;
  int32_t top_k, keep_top_k;
  float confidence;
};

float iou(const float *a, const float *b);

Floats detect(const Detection &d, int64_t N, int64_t P, const Floats &loc, const Floats &conf,
              const Floats &priors, int64_t capacity, int32_t *count);

// Warps on (n, c, h, w) images and (n, 2, h, w) flows.
struct Warp {
  int64_t n, c, h, w;
};

struct Weights {
  int64_t x0, y0;
  float w[4];  // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
};

// Pixel (x, y) of image b moved by its flow.
void moved(const Warp &s, const Floats &flow, int64_t b, int64_t y, int64_t x, float *xp,
           float *yp);

Weights weightsAt(float xp, float yp);

Floats backwardWarp(const Warp &s, const Floats &img, const Floats &flow, float fill);

Floats backwardWarpmig(const Warp &s, const Floats &img, const Floats &flow);

Floats bilinearSample(const Warp &s, const Floats &img, const Floats &grid);

// One splat into values and weights: clamped (the warp) or each neighbour checked (mig).
void splat(const Warp &s, const Floats &img, const Floats &flow, bool clamped, Floats &values,
           Floats &weights);

std::pair<Floats, Floats> forwardWarp(const Warp &s, const Floats &a, const Floats &fa,
                                      const Floats &b, const Floats &fb, float fill);

std::pair<Floats, Floats> forwardWarpmig(const Warp &s, const Floats &img, const Floats &flow);

}  // namespace roi_ref

#endif
