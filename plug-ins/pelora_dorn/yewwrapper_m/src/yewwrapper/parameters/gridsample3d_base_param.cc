#include "parameters/gridsample3d_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kGridSample3dSource =
    "yewwrapper_m/src/yewwrapper/parameters/gridsample3d_base_param";
}

void GridSample3DParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap p;
  if (!map.getMap("grid_sample_3d_param", p)) return;
  p.getInt("padding_mode", padding_mode);
  p.getBool("align_corners", align_corners);
  p.getInt("output_channel", output_channel);
}

void GridSample3DParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::GridSample3DParameter &p = layer.grid_sample_3d_param();
  padding_mode = p.has_padding_mode() ? p.padding_mode() : 0;
  align_corners = p.has_align_corners() && p.align_corners();
  output_channel = p.output_channel();
}

void GridSample3DParameterBase::inferShape() { shapeTops(bottoms, tops); }

void GridSample3DParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  requireTensors(bs, 2, 2, ts, 1, kGridSample3dSource, 20);
  const Tensor &volume = *bs[0], &grid = *bs[1];
  // The sampler reads one (x, y, z) triple per output pixel of every volume item.
  if (grid.dims[0] != 3 || grid.dims[3] != volume.dims[3] || grid.ndims > 4 || volume.ndims > 4)
    checkStatus(7, kGridSample3dSource, 20);
  checkStatus(ts[0]->reshapeDims({grid.dims[1], grid.dims[2], output_channel, volume.dims[3]}),
              kGridSample3dSource, 20);
}

}  // namespace yewwrapper
}  // namespace hpc
