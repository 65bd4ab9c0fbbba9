/*
 * Takes the variance dims and the keepdim flag from the caffe message; keepdim counts as true when
 * the message leaves it out.
 */
#include "parameters/variance_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

void VarianceParameterBase::readCaffe(const caffe::LayerParameter &layer,
                                      std::vector<int32_t> &dims, bool &keepdim) const {
  const caffe::VarianceParameter &p = layer.variance_param();
  dims.assign(p.dim().begin(), p.dim().end());
  keepdim = p.has_keepdim() ? p.keepdim() : true;
}

}  // namespace yewwrapper
}  // namespace hpc
