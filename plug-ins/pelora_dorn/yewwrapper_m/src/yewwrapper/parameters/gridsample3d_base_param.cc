/*
 * Reads the sampling settings and shapes the single top from a volume and a grid. Either parser
 * fills the object's fields through one shared field table, and inferShape then hands the wired
 * tensors to shapeTops. Parsing has to come first, because the top's channel extent is the
 * output_channel setting and not an extent of either bottom.
 */
#include "parameters/gridsample3d_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kGridSample3dSource =
    "yewwrapper_m/src/yewwrapper/parameters/gridsample3d_base_param";

const ParamField<GridSample3DParameterBase> kGridSample3DFields[] = {
    paramField("padding_mode", &GridSample3DParameterBase::padding_mode, int32_t{0}),
    paramField("align_corners", &GridSample3DParameterBase::align_corners, false),
    paramField("output_channel", &GridSample3DParameterBase::output_channel, int32_t{0}),
};
}

void GridSample3DParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kGridSample3DFields, *this, map, "grid_sample_3d_param");
}

void GridSample3DParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kGridSample3DFields, *this, layer.grid_sample_3d_param());
}

void GridSample3DParameterBase::inferShape() { shapeTops(bottoms, tops); }

void GridSample3DParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 20;
  requireTensors(bs, 2, 2, ts, 1, kGridSample3dSource, kTensorsLine);
  const Tensor &volume = *bs[0], &grid = *bs[1];
  // The sampler reads one (x, y, z) triple per output pixel of every volume item.
  if (grid.dims[0] != 3 || grid.dims[3] != volume.dims[3] || grid.ndims > 4 || volume.ndims > 4)
    checkStatus(7, kGridSample3dSource, kTensorsLine);
  // The plane comes from the grid and the batch from the volume: a grid of (3, 64, 32, 2) with
  // output_channel 8 gives a top of (64, 32, 8, 2).
  checkStatus(ts[0]->reshapeDims({grid.dims[1], grid.dims[2], output_channel, volume.dims[3]}),
              kGridSample3dSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
