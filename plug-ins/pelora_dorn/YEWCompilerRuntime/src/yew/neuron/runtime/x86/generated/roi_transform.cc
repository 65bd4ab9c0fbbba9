// Point transforms between ROIs and the image (one ROI per row, nchw and n16chw as one template
// over the row and record strides), landmark alignment to ROIs, and the detection output head,
// whose rows are the operator library's.
#include <new>

#include "detect/detection_rows.h"
#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Inverse: image points into the pooled grid of their ROI.
struct IntoImage {
  // Turns a pooled coordinate into a fraction of the box: v = 3.5 on a scale of 7 is half way,
  // which is 20 in a box from 10 to 30.
  static float x(float v, float x1, float x2, float scale) { return (v / scale) * (x2 - x1) + x1; }
};
struct IntoRoi {
  // Undoes the mapping above: 20 in a box from 10 to 30 gives 0.5 * 7 = 3.5.
  static float x(float v, float x1, float x2, float scale) { return ((v - x1) / (x2 - x1)) * scale; }
};

// Row n holds C / 2 interleaved x, y pairs and is mapped through ROI n. Padding lanes, and the
// last value of an odd C, are left unwritten in output.
template <class Map, bool Blocked>
void transformPoints(const float *input, const float *rois, int32_t N, int32_t C,
                     int32_t pooled_h, int32_t pooled_w, float *output) {
  const int64_t row = Blocked ? (int64_t(C) + 15) / 16 * 16 : C;
  // A record starts with its four corners, with no image index before them; the blocked layout
  // pads it to sixteen floats.
  const int64_t record = Blocked ? 16 : 4;
  const float sw = float(pooled_w), sh = float(pooled_h);
  for (int64_t n = 0; n < N; ++n) {
    const float *box = rois + n * record;
    const float *in = input + n * row;
    float *out = output + n * row;
    for (int64_t k = 0; k < C / 2; ++k) {
      out[2 * k] = Map::x(in[2 * k], box[0], box[2], sw);
      out[2 * k + 1] = Map::x(in[2 * k + 1], box[1], box[3], sh);
    }
  }
}

// Truncated toward zero, saturating where a landmark lies far outside any image.
float corner(float v) {
  // The negated test catches NaN along with values too low for int32_t, so the cast below sees
  // only values it can represent. Truncation makes 12.7 into 12 and -3.9 into -3.
  if (!(v > -2147483648.0f)) return v != v ? 0.0f : -2147483648.0f;
  if (v >= 2147483648.0f) return 2147483647.0f;
  return float(int32_t(v));
}

// Builds a square around the middle of the given extents, sized by the longer side, and writes
// five floats: the index, then the left, top, right and bottom corners.
void squareRoi(float left, float right, float top, float bottom, bool eye, float scale,
               float right_bound, float bottom_bound, float index, float *row) {
  const float w = right - left, h = bottom - top;
  const float m = w > h ? w : h;
  const float cx = (left + right) * 0.5f, cy = (top + bottom) * 0.5f;
  // The eye factor is multiplied in double and the other in float; moving either to the other
  // precision can change the last bit. A 40 x 20 mouth at scale 1 gives a side of 60.
  const float size = eye ? float(double(m) * (double(scale) * 1.2)) : (m * 1.5f) * scale;
  const float X1 = cx - size * 0.5f, Y1 = cy - size * 0.5f;
  // Taken from the unclamped corner, so cutting the square at 0 does not shift its far side.
  const float x2 = X1 + size, y2 = Y1 + size;
  row[0] = index;
  // Near corners are limited only from below and far corners only from above, so a square crossing
  // the border comes out as a rectangle.
  row[1] = corner(X1 > 0.0f ? X1 : 0.0f);
  row[2] = corner(Y1 > 0.0f ? Y1 : 0.0f);
  row[3] = corner(x2 < right_bound ? x2 : right_bound);
  row[4] = corner(y2 < bottom_bound ? y2 : bottom_bound);
}

}  // namespace

#define YNCR_POINT_TRANSFORM(entry, Direction, blocked)                                \
  void entry(YNCR_POINT_TRANSFORM_ARGS) {                                              \
    transformPoints<Direction, blocked>(input, rois, N, C, pooled_h, pooled_w, output); \
  }
// The transforms into the image and back differ only in the Map type, and the layouts only in the
// strides.
YNCR_POINT_TRANSFORM(roitransform_fp32_nchw, IntoImage, false)
YNCR_POINT_TRANSFORM(roitransform_fp32_n16chw, IntoImage, true)
YNCR_POINT_TRANSFORM(maintransform_fp32_nchw, IntoRoi, false)
YNCR_POINT_TRANSFORM(maintransform_fp32_n16chw, IntoRoi, true)
#undef YNCR_POINT_TRANSFORM

void alignment_to_roi_fp32(int32_t N, const float *input, int64_t in_item, float *const *outputs,
                           int64_t out_item, int64_t, float mouth_scale, float eye_scale,
                           int32_t right_bound, int32_t bottom_bound) {
  const float rb = float(right_bound), bb = float(bottom_bound);
  auto minOf = [](float a, float b) { return b < a ? b : a; };  // a wins a tie
  for (int64_t i = 0; i < N; ++i) {
    const float *p = input + i * in_item;
    // Landmarks are interleaved x, y pairs. The highest one used is 93, so each input item needs
    // at least 188 floats.
    auto X = [p](int k) { return p[2 * k]; };
    auto Y = [p](int k) { return p[2 * k + 1]; };
    const float index = float(i);
    // The mouth goes to outputs[0] and the two eyes to outputs[1] and outputs[2]; row i of each
    // belongs to input item i, so out_item must be at least 5.
    squareRoi(X(84), X(90), Y(87), Y(93), false, mouth_scale, rb, bb, index,
              outputs[0] + i * out_item);
    squareRoi(minOf(X(33), X(52)), minOf(X(37), X(55)), Y(35), Y(73), true, eye_scale, rb, bb,
              index, outputs[1] + i * out_item);
    squareRoi(minOf(X(38), X(58)), minOf(X(42), X(61)), Y(40), Y(76), true, eye_scale, rb, bb,
              index, outputs[2] + i * out_item);
  }
}

void detection_output_fp32(int32_t num_classes, int32_t background_label_id, float nms_threshold,
                           int32_t top_k, int32_t keep_top_k, float confidence_threshold,
                           int32_t N, int32_t P, int32_t L, const float *loc, const float *conf,
                           const float *priors, int32_t capacity, float *output, int32_t *count) {
  // Positional initialisation: both integer limits come before the two thresholds here, unlike in
  // the parameter list.
  const yew_x86_detect::DetectionSettings settings{num_classes, background_label_id, top_k,
                                                   keep_top_k,  nms_threshold,
                                                   confidence_threshold};
  // Running out of memory is reported as a count of -1 instead of an exception, so callers must
  // check count before using the rows. Other exceptions are not caught here.
  try {
    *count = int32_t(
        yew_x86_detect::detectionRows(settings, N, P, L, loc, conf, priors, capacity, output));
  } catch (const std::bad_alloc &) {
    *count = -1;
  }
}

}  // namespace yew::neuron::runtime::x86
