#include "parameters/parameter_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kParameterSource[] = "yewwrapper_m/src/yewwrapper/parameters/parameter_base_param";
}

void ParameterParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("parameter_param");
  batch = 1;
  m = n = channel = height = width = -1;
  p.getInt("batch", batch);
  p.getInt("m", m);
  p.getInt("n", n);
  p.getInt("channel", channel);
  p.getInt("height", height);
  p.getInt("width", width);
}

void ParameterParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ParameterParameter &p = layer.parameter_param();
  batch = p.has_batch() ? p.batch() : 1;
  m = p.has_m() ? p.m() : -1;
  n = p.has_n() ? p.n() : -1;
  channel = p.has_channel() ? p.channel() : -1;
  height = p.has_height() ? p.height() : -1;
  width = p.has_width() ? p.width() : -1;
}

bool ParameterParameterBase::outputDims(int64_t *dims, const char *source) const {
  const bool chw = channel != -1 && height != -1 && width != -1;
  if ((m == -1 || n == -1) && chw) {
    dims[0] = width, dims[1] = height, dims[2] = channel, dims[3] = batch;
    return true;
  }
  if (m != -1 && n != -1 && !chw) {
    dims[0] = 1, dims[1] = n, dims[2] = m, dims[3] = batch;
    return true;
  }
  logLine(stderr, source, 40,
          "Parameter: the parameter_param should be [m, n] or [channel, height, width], and "
          "batch is optional.\n");
  return false;
}

void ParameterParameterBase::inferShape() {
  int64_t dims[4];
  if (outputDims(dims, kParameterSource)) {
    // A setting below 1 gives no tensor: the load fails rather than bind nothing.
    if (weights.reshapeDims({dims[0], dims[1], dims[2], dims[3]}))
      checkStatus(7, kParameterSource, 50);
    if (!tops.empty() && tops[0]) shapeTop(tops[0], weights, dims, kParameterSource, 51);
  } else {
    LayerParameter::inferShape();
  }
  weights.allocate();
}

}  // namespace yewwrapper
}  // namespace hpc
