/*
 * Turns a cut axis and a list of cut points into the shapes of several tops. Either parser
 * replaces the earlier axis and points, and shape passes them to the operator, which writes the
 * dims of the tops into one flat array.
 */
#include "parameters/slice_base_param.h"

#include "caffe_full.pb.h"
#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSliceSource[] = "yewwrapper_m/src/yewwrapper/parameters/slice_base_param";

// Valid only for tensors that are BlobDesc objects; shape takes the naming function as an
// argument, so other callers can pass their own.
std::string blobName(const Tensor *t) { return static_cast<const BlobDesc *>(t)->name; }
}  // namespace

void SliceParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("slice_param");
  int32_t a = 0;
  p.getInt("axis", a);
  // A negative axis counts back from four dims: -1 becomes 3 and -3 becomes 1.
  axis = a < 0 ? a + 4 : a;
  int32_t dim = 0;
  // slice_dim wins over axis when present and is used as given, without the shift for negatives.
  sliceAxis = p.getInt("slice_dim", dim) ? dim : axis;
  points.clear();
  int32_t v = 0;
  // Reading stops at the first index with no entry.
  for (size_t i = 0; p.getIntAt("slice_point", i, v); ++i)
    points.push_back(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

void SliceParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::SliceParameter &p = layer.slice_param();
  const int32_t a = p.has_axis() ? p.axis() : 0;
  axis = a < 0 ? a + 4 : a;
  sliceAxis = p.has_slice_dim() ? static_cast<int32_t>(p.slice_dim()) : axis;
  points.assign(p.slice_point().begin(), p.slice_point().end());
}

bool SliceParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                               const char *source, NameOf nameOf) const {
  constexpr int kTensorsLine = 30;
  constexpr int kSliceOutputShapeLine = 36;
  constexpr int kMessageLine = 41;
  constexpr int kShapeTopLine = 45;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  // Four dims per top, side by side: three tops need 12 values, and the last starts at index 8.
  std::vector<int64_t> dims(4 * tops.size(), 1);
  int64_t ndims = 4;
  checkStatus(yew_x86_slice_output_shape(sliceAxis, tops.size(), points.size(), points.data(),
                                         bottoms[0], &ndims, dims.data()),
              source, kSliceOutputShapeLine);
  bool inPlace = false;
  for (size_t t = 0; t < tops.size(); ++t) {
    if (tops[t] == bottoms[0]) {
      logLine(stderr, kSliceSource, kMessageLine, "Slice does not support in-place operation. %s\n",
              nameOf(tops[t]).c_str());
      inPlace = true;
    }
    shapeTop(tops[t], *bottoms[0], &dims[4 * t], source, kShapeTopLine);
  }
  return inPlace;
}

// The in-place result is dropped here, so the log line is its one trace on this path.
void SliceParameterBase::inferShape() { shape(bottoms, tops, kSliceSource, blobName); }

}  // namespace yewwrapper
}  // namespace hpc
