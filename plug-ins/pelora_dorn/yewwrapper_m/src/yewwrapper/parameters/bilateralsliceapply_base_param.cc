/*
 * Reads the coefficient length and offset flag into members and moves them to an operator library
 * record only when shapes are inferred. shapeTops then obtains the output extents from that
 * record, shapes the top and has the library check all four tensors. The record lives from
 * constructor to destructor.
 */
#include "parameters/bilateralsliceapply_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kBilateralSliceApplySource =
    "yewwrapper_m/src/yewwrapper/parameters/bilateralsliceapply_base_param";

using BilateralSliceApply = BilateralSliceApplyParameterBase;
// The defaults repeat the constructor's, so an object that was never parsed behaves like one
// parsed without these settings.
const ParamField<BilateralSliceApply> kBilateralSliceApplyFields[] = {
    paramField("coefficient_len", &BilateralSliceApply::coefficient_len, int32_t{12}),
    paramField("has_offset", &BilateralSliceApply::has_offset, true),
};
}

BilateralSliceApplyParameterBase::BilateralSliceApplyParameterBase()
    : coefficient_len(12), has_offset(true) {
  constexpr int kMessageLine = 15;
  // A failed create is logged and does not throw, so construction still completes.
  if (int status = createRecord(&record))
    logLine(stderr, kBilateralSliceApplySource, kMessageLine, "yew check failed, %d\n", status);
}

BilateralSliceApplyParameterBase::~BilateralSliceApplyParameterBase() { destroyRecord(record); }

void BilateralSliceApplyParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kBilateralSliceApplyFields, *this, map, "bilateral_slice_apply_param");
}

void BilateralSliceApplyParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kBilateralSliceApplyFields, *this, layer.bilateral_slice_apply_param());
}

void BilateralSliceApplyParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 25;
  constexpr int kBilateralSliceApplyOutputShapeLine = 27;
  constexpr int kBilateralSliceApplyCheckLine = 29;
  requireTensors(bs, 3, 3, ts, 1, kBilateralSliceApplySource, kTensorsLine);
  // Refused before the cast below, which would turn a length of -1 into 18446744073709551615.
  if (coefficient_len < 0) checkStatus(7, kBilateralSliceApplySource, kTensorsLine);
  // The record is filled here and not while parsing because the setter also needs the input
  // tensor, bottom 2. It has to happen before the two calls below, which read the record, and it
  // is repeated on every call of shapeTops.
  checkStatus(yew_x86_bilateral_slice_apply_param_set(
                  record, bs[2], static_cast<uint64_t>(coefficient_len), has_offset),
              kBilateralSliceApplySource, kTensorsLine);
  int64_t ndims = 4;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  // The extents come from the guide and the input alone; the grid, bottom 1, is first passed to
  // the library in the final check.
  checkStatus(yew_x86_bilateral_slice_apply_output_shape(record, bs[0], bs[2], &ndims, dims),
              kBilateralSliceApplySource, kBilateralSliceApplyOutputShapeLine);
  reshapeTop(ts[0], ndims, dims, kBilateralSliceApplySource, kBilateralSliceApplyOutputShapeLine);
  checkStatus(yew_x86_bilateral_slice_apply_check(record, bs[0], bs[1], bs[2], ts[0]),
              kBilateralSliceApplySource, kBilateralSliceApplyCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
