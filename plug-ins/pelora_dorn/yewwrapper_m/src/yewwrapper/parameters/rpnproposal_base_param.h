// Settings of the region-proposal layers: test and train limits, box-regression limits and the
// anchors (one per ratio and scale around the first cell) that shape inference generates.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_RPNPROPOSAL_BASE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_RPNPROPOSAL_BASE_PARAM_H

#include <vector>

#include "parameters/layer_param.h"
#include "parameters/param_fields.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

struct RpnAnchor {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t label = 0;
  std::vector<float> extra;
  int32_t tag = 0;

  float centerX() const { return x1 + (x2 - x1 + 1) * 0.5f; }
  float centerY() const { return y1 + (y2 - y1 + 1) * 0.5f; }
};

// Anchors around the origin for base size featStride, ratio-major. Rounded corners, or the
// unrounded ones.
std::vector<RpnAnchor> generateAnchors(const std::vector<int32_t> &scales,
                                       const std::vector<float> &ratios, int32_t featStride);
std::vector<RpnAnchor> generateAnchorsUnrounded(const std::vector<int32_t> &scales,
                                                const std::vector<float> &ratios,
                                                int32_t featStride);

class RpnProposalParameterBase : public LayerParameter {
 public:
  RpnProposalParameterBase();
  ~RpnProposalParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 planned for rpn_post_nms_top_n proposals and the operator's check, on any tensors.
  void shapeProposals(const std::vector<Tensor *> &bottoms, const std::vector<Tensor *> &tops,
                      const char *source, int shapeLine, int checkLine) const;

  int32_t feat_stride = 0;
  int32_t allowed_border = 0;
  float score = 0;
  bool withOutSoftmax = false;
  std::vector<RpnAnchor> anchors;
  std::vector<int32_t> anchor_scales;
  std::vector<float> anchor_ratios;
  float bbox_reg_xy_limit = 0;
  float bbox_reg_hw_temp = 0;
  float bbox_reg_hw_ratio_thresh_hi = 0;
  float bbox_reg_hw_ratio_thresh_lo = 0;
  yew_x86_rpn_proposal_param *testRecord = nullptr;
  yew_x86_rpn_proposal_param *trainRecord = nullptr;
  int32_t rpn_pre_nms_top_n = 0;
  int32_t rpn_post_nms_top_n = 0;
  int32_t rpn_min_size = 0;
  float rpn_nms_thresh = 0;

 private:
  // A test or train section: the proposal counts and threshold its record holds.
  struct DescSettings {
    int32_t rpn_pre_nms_top_n, rpn_post_nms_top_n, rpn_min_size;
    float rpn_nms_thresh;
  };
  static const ParamField<DescSettings> kTestDescFields[4];
  static const ParamField<DescSettings> kTrainDescFields[4];
  void setRecords(const DescSettings &test, const DescSettings &train);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
