/*
 * Gathers the output-size settings from either description format, writes them to the operator's
 * record and shapes the top from that record or from a second bottom. Both parsers fill an
 * OutputSize and share setInterpRecord, which checks and stores it. The bottoms must be wired
 * before parsing, because their number affects the type that is recorded. The constructor creates
 * the record and the destructor releases it.
 */
#include "parameters/interp_base_param.h"

#include <climits>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/convolution_common.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kInterpSource[] = "yewwrapper_m/src/yewwrapper/parameters/interp_base_param";

// What both parsers gather before the record is set.
struct OutputSize {
  // 1 for a zoom factor, 2 for a shrink factor, 0 for an explicit size or a second bottom; -1
  // means that none was given. The last source found wins.
  int type = -1;
  // How many sources named an output size; exactly one is expected.
  int count = 0;
  int64_t zoom = 0, shrink = 0, width = 1, height = 1, padBegin = 0, padEnd = 0;
  bool alignCorners = true;
};

void setInterpRecord(yew_x86_interp_param *record, const OutputSize &s, int sizeLine, int padLine,
                     int setLine) {
  // A wrong count is only logged and the record is still set. Zoom and shrink together, for
  // example, give a count of 2 and go on with type 2.
  if (s.count != 1)
    logLine(stderr, kInterpSource, sizeLine, "Output dimension IS NOT SET. num_specs: %d.\n",
            s.count);
  if (s.padBegin != 0 || s.padEnd != 0)
    logLine(stderr, kInterpSource, padLine, "Only supports non-pos padding (cropping).\n");
  // Negative sizes would reach the record as huge unsigned extents.
  const auto ok = [](int64_t v) { return v >= 0 && v <= INT32_MAX; };
  // The paddings are left out of this range check and reach the operator with their sign.
  requireSetting(ok(s.zoom) && ok(s.shrink) && ok(s.width) && ok(s.height), kInterpSource, setLine);
  checkStatus(yew_x86_interp_param_set(
                  record, s.type, static_cast<uint64_t>(s.zoom), static_cast<uint64_t>(s.shrink),
                  static_cast<uint64_t>(s.width), static_cast<uint64_t>(s.height), s.padBegin,
                  s.padEnd, s.alignCorners ? 1 : 0),
              kInterpSource, setLine);
}

}  // namespace

void inferInterpShape(const yew_x86_interp_param *record, const Tensor &in, const Tensor *like,
                      Tensor &top, const char *source, int shapeLine, int checkLine) {
  // Width and height come from the second bottom, channels and batch from the first: in (10, 10,
  // 8, 2) with like (40, 30, 3, 2) gives (40, 30, 8, 2).
  if (like) {
    requireSetting(like->ndims == 4, source, shapeLine);
    checkStatus(top.reshape4d(like->dims[0], like->dims[1], in.dims[2], in.dims[3]), source,
                shapeLine);
  } else {
    int64_t ndims = 4, dims[4] = {1, 1, 1, 1};
    checkStatus(yew_x86_interp_output_shape(record, &in, &ndims, dims), source, shapeLine);
    takeDims(top, dims, source, shapeLine);
  }
  checkStatus(yew_x86_interp_check(&in, &top), source, checkLine);
}

InterpParameterBase::InterpParameterBase() {
  constexpr int kInterpParamCreateLine = 12;
  checkStatus(yew_x86_interp_param_create(&record), kInterpSource, kInterpParamCreateLine);
}

InterpParameterBase::~InterpParameterBase() {
  constexpr int kMessageLine = 16;
  // A failed release is logged instead of raised, since an exception leaving a destructor would
  // end the program.
  const int status = yew_x86_interp_param_destroy(record);
  if (status != 0) logLine(stderr, kInterpSource, kMessageLine, "yew check failed, %d\n", status);
}

void InterpParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = layer.child("interp_param");
  OutputSize s;
  int32_t v = 0;
  if (m.getInt("zoom_factor", v)) {
    s.zoom = v;
    s.type = 1;
    s.count = 1;
  }
  if (m.getInt("shrink_factor", v)) {
    s.shrink = v;
    s.type = 2;
    ++s.count;
  }
  // An explicit size needs both extents: a height without a width changes neither type nor count.
  if (m.getInt("height", v)) {
    s.height = v;
    if (m.getInt("width", v)) {
      s.width = v;
      s.type = 0;
      ++s.count;
    }
  }
  // A second bottom overrides the type chosen above and adds to the count, so combining it with a
  // described size triggers the log message.
  if (bottoms.size() == 2) {
    s.type = 0;
    ++s.count;
  }
  if (m.getInt("pad_beg", v)) s.padBegin = v;
  if (m.getInt("pad_end", v)) s.padEnd = v;
  m.getBool("align_corners", s.alignCorners);
  constexpr int kZoomLine = 114;
  constexpr int kShrinkLine = 119;
  constexpr int kSizeLine = 122;
  setInterpRecord(record, s, kZoomLine, kShrinkLine, kSizeLine);
}

void InterpParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::InterpParameter &p = layer.interp_param();
  OutputSize s;
  if (p.has_zoom_factor()) {
    s.zoom = p.zoom_factor();
    s.type = 1;
    s.count = 1;
  }
  if (p.has_shrink_factor()) {
    s.shrink = p.shrink_factor();
    s.type = 2;
    ++s.count;
  }
  // Follows the same precedence as parseParamMap, with field presence deciding what counts. The
  // paddings and corner flag further down are read without a presence test, so absent ones take
  // the message's defaults.
  if (p.has_height() && p.has_width()) {
    s.height = p.height();
    s.width = p.width();
    s.type = 0;
    ++s.count;
  }
  if (bottoms.size() == 2) {
    s.type = 0;
    ++s.count;
  }
  s.padBegin = p.pad_beg();
  s.padEnd = p.pad_end();
  s.alignCorners = p.align_corners();
  constexpr int kZoomLine = 72;
  constexpr int kShrinkLine = 77;
  constexpr int kSizeLine = 80;
  setInterpRecord(record, s, kZoomLine, kShrinkLine, kSizeLine);
}

void InterpParameterBase::inferShape() {
  constexpr int kTensorsLine = 32;
  constexpr int kShapeLine = 32;
  constexpr int kCheckLine = 35;
  Tensor *in = requireTensor(bottoms, 0, kInterpSource, kTensorsLine);
  Tensor *out = requireTensor(tops, 0, kInterpSource, kTensorsLine);
  // Exactly two bottoms select the second one's plane; with any other number the record decides
  // the size.
  inferInterpShape(record, *in, bottoms.size() == 2 ? bottoms[1] : nullptr, *out, kInterpSource,
                   kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
