/*
 * Supplies the caffe half of the mean settings: StatisticsParameter::parseCaffe calls readCaffe,
 * then turns the dims and keepdim into flags.
 */
#include "parameters/mean_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

void MeanParameterBase::readCaffe(const caffe::LayerParameter &layer, std::vector<int32_t> &dims,
                                  bool &keepdim) const {
  const caffe::MeanParameter &p = layer.mean_param();
  dims.assign(p.dim().begin(), p.dim().end());
  keepdim = p.has_keepdim() ? p.keepdim() : true;
}

}  // namespace yewwrapper
}  // namespace hpc
