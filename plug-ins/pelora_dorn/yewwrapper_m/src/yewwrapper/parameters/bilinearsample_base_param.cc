/*
 * Shapes the top of a bilinear sampling layer from its grid and image. The grid is tested here
 * first, then the library supplies the extents and checks the three tensors.
 */
#include "parameters/bilinearsample_base_param.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kBilinearSampleSource =
    "yewwrapper_m/src/yewwrapper/parameters/bilinearsample_base_param";
}

void BilinearSampleParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 16;
  constexpr int kBilinearSampleCheckLine = 20;
  requireTensors(bs, 2, 2, ts, 1, kBilinearSampleSource, kTensorsLine);
  // Taken only after requireTensors has accepted the lists. For an image batch of 8 the grid must
  // have four dimensions, 2 channels and a batch of 8; anything else is refused with status 7
  // before the library sees it.
  const Tensor &grid = *bs[0], &image = *bs[1];
  // The sampler reads two grid channels per pixel of every batch item of the image.
  if (grid.ndims != 4 || grid.dims[2] != 2 || grid.dims[3] != image.dims[3])
    checkStatus(7, kBilinearSampleSource, kTensorsLine);
  int64_t ndims = 4;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_bilinear_sample_output_shape(&grid, &image, &ndims, dims),
              kBilinearSampleSource, kTensorsLine);
  reshapeTop(ts[0], ndims, dims, kBilinearSampleSource, kTensorsLine);
  checkStatus(yew_x86_bilinear_sample_check(&grid, &image, ts[0]), kBilinearSampleSource,
              kBilinearSampleCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
