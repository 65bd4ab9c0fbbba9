#include "parameters/ctc_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kCtcSource = "yewwrapper_m/src/yewwrapper/parameters/ctc_base_param";

int32_t decodeTypeOf(const std::string &text) {
  if (text == "best_path") return YEW_X86_CTC_BEST_PATH;
  if (text == "best_path_thres") return YEW_X86_CTC_BEST_PATH_THRES;
  return YEW_X86_CTC_PREFIX_SEARCH;
}

const ParamField<CTCParameterBase> kCTCFields[] = {
    paramField("threshold", &CTCParameterBase::threshold, 0.7f),
};
}  // namespace

void CTCParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kCTCFields, *this, map, "ctc_param");
  std::string type = "best_path";
  map.child("ctc_param").getString("type", type);
  decodeType = decodeTypeOf(type);
}

void CTCParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::CTCParameter &p = layer.ctc_param();
  copyFields(kCTCFields, *this, p);
  decodeType = 0;
  if (p.has_decode_type() && (p.decode_type() == 1 || p.decode_type() == 2))
    decodeType = p.decode_type();
}

void CTCParameterBase::inferShape() { shapeTops(bottoms, tops); }

void CTCParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 30;
  requireTensors(bs, 1, 2, ts, 3, kCtcSource, kTensorsLine);
  const Tensor *b0 = bs[0];
  const int32_t type = b0->data_type;
  const Tensor *s = scores(bs);
  const int64_t T = b0->dims[3], N = b0->dims[2], K = s->dims[1];
  // The decoder reads the scores as (K, N, T) of bottom 0's type and writes all three tops as
  // (N, T): a score tensor of other extents or tops of another type would be read or written
  // past their ends.
  bool fits = s->dims[2] == N && s->dims[3] == T && s->data_type == type;
  for (int i = 1; i < 3; ++i) fits = fits && ts[static_cast<size_t>(i)]->data_type == type;
  if (!fits) checkStatus(7, kCtcSource, kTensorsLine);
  yew_x86_tensor_desc indicator{}, probs{};
  yew_x86_tensor_desc_set_2d(type, N, T, &indicator);
  yew_x86_tensor_desc_set_3d(type, K, N, T, &probs);
  for (int i = 0; i < 3; ++i) ts[static_cast<size_t>(i)]->reshape2d(N, T);
  checkStatus(yew_x86_ctc_check(&indicator, &probs, ts[0]), kCtcSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
