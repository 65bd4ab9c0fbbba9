/*
 * Reads the settings of the region-proposal layers, plans the proposal tensor and generates the
 * anchors. Either parser fills two operator records, one for test limits and one for train limits,
 * along with the plain members and the anchor lists. Shape inference then plans the top from the
 * test record and the list sizes, and builds the anchors last. The records are created in the
 * constructor and released in the destructor, so they are there for both steps.
 */
#include "parameters/rpnproposal_base_param.h"

#include <cmath>

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRpnProposalSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/rpnproposal_base_param";

const std::vector<int32_t> kDefaultScales = {4, 8, 16};
const std::vector<float> kDefaultRatios = {0.5f, 1.0f, 2.0f};

// Builds one box per ratio and scale, centred on the first cell. For stride 16, ratio 0.5 and
// scale 8, the base area is 256, ws is round(22.6) = 23 and hs is round(11.5) = 12. The box is
// then 184 by 96 around (8, 8), with corners -83.5, -39.5, 99.5, 55.5. Rounded turns these into
// -84, -40, 100, 56, as ties go away from zero.
template <bool Rounded>
std::vector<RpnAnchor> anchorsFor(const std::vector<int32_t> &scales,
                                  const std::vector<float> &ratios, int32_t featStride) {
  const float w = static_cast<float>((featStride - 1) - 0 + 1);
  const float cx = 0 + 0.5f * w, cy = cx;
  const float area = w * w;
  std::vector<RpnAnchor> out;
  for (float r : ratios) {
    const float ws = roundf(sqrtf(area / r));
    // The height follows from the width already rounded: 23 * 0.5 gives 12, where the unrounded
    // 22.6 would give 11.
    const float hs = roundf(ws * r);
    // Scales vary fastest, so an anchor's index is ratio index * number of scales + scale index:
    // with the default lists, ratio 1.0 and scale 16 is anchor 1 * 3 + 2 = 5. Swapping the loops
    // would renumber the anchors.
    for (int32_t scale : scales) {
      const float s = static_cast<float>(scale);
      // One is taken off because corners are inclusive: a width of 184 spans x2 - x1 = 183, in
      // line with the + 1 in centerX and centerY.
      const double halfW = (double(s * ws) - 1) * 0.5, halfH = (double(s * hs) - 1) * 0.5;
      double c[4] = {cx - halfW, cy - halfH, cx + halfW, cy + halfH};
      if (Rounded)
        for (double &v : c) v = std::round(v);
      RpnAnchor a;
      a.x1 = float(c[0]);
      a.y1 = float(c[1]);
      a.x2 = float(c[2]);
      a.y2 = float(c[3]);
      out.push_back(a);
    }
  }
  return out;
}

// A post-suppression limit of 0 or below would switch the cut-off off while the top is planned
// for that many proposals: such a layer is refused.
void requirePositiveLimit(int32_t postNmsTopN, const char *source, int line) {
  if (postNmsTopN > 0) return;
  logLine(stderr, source, line, "rpn_post_nms_top_n must be positive, but it is %d.\n",
          postNmsTopN);
  checkStatus(7, source, line);
}

using RpnProposal = RpnProposalParameterBase;
const ParamField<RpnProposal> kRpnProposalFields[] = {
    paramField("feat_stride", &RpnProposal::feat_stride, int32_t{16}),
    paramField("allowed_border", &RpnProposal::allowed_border, int32_t{0}),
    paramField("score", &RpnProposal::score, 0.0f),
    paramField("withOutSoftmax", &RpnProposal::withOutSoftmax, false),
    paramField("bbox_reg_xy_limit", &RpnProposal::bbox_reg_xy_limit, 5.0f),
    paramField("bbox_reg_hw_temp", &RpnProposal::bbox_reg_hw_temp, 1.0f),
    paramField("bbox_reg_hw_ratio_thresh_hi", &RpnProposal::bbox_reg_hw_ratio_thresh_hi, 5.0f),
    paramField("bbox_reg_hw_ratio_thresh_lo", &RpnProposal::bbox_reg_hw_ratio_thresh_lo, 0.2f),
};
}  // namespace

std::vector<RpnAnchor> generateAnchors(const std::vector<int32_t> &scales,
                                       const std::vector<float> &ratios, int32_t featStride) {
  return anchorsFor<true>(scales, ratios, featStride);
}

std::vector<RpnAnchor> generateAnchorsUnrounded(const std::vector<int32_t> &scales,
                                                const std::vector<float> &ratios,
                                                int32_t featStride) {
  return anchorsFor<false>(scales, ratios, featStride);
}

RpnProposalParameterBase::RpnProposalParameterBase() {
  constexpr int kRpnProposalParamCreateLine = 14;
  constexpr int kStatusLine = 15;
  checkStatus(yew_x86_rpn_proposal_param_create(&testRecord), kRpnProposalSource,
              kRpnProposalParamCreateLine);
  // If the second record cannot be created, the first is released by hand, because the destructor
  // does not run for an object whose constructor throws.
  const int status = yew_x86_rpn_proposal_param_create(&trainRecord);
  if (status) {
    yew_x86_rpn_proposal_param_destroy(testRecord);
    testRecord = nullptr;
    checkStatus(status, kRpnProposalSource, kStatusLine);
  }
}

RpnProposalParameterBase::~RpnProposalParameterBase() {
  if (testRecord) yew_x86_rpn_proposal_param_destroy(testRecord);
  if (trainRecord) yew_x86_rpn_proposal_param_destroy(trainRecord);
}

// Test and train tables name the same four fields and differ only in the counts: 6000 and 300
// here, 12000 and 2000 for training. They are class members because DescSettings is private.
const ParamField<RpnProposal::DescSettings> RpnProposal::kTestDescFields[4] = {
    paramField("rpn_pre_nms_top_n", &DescSettings::rpn_pre_nms_top_n, int32_t{6000}),
    paramField("rpn_post_nms_top_n", &DescSettings::rpn_post_nms_top_n, int32_t{300}),
    paramField("rpn_min_size", &DescSettings::rpn_min_size, int32_t{16}),
    paramField("rpn_nms_thresh", &DescSettings::rpn_nms_thresh, 0.7f),
};

const ParamField<RpnProposal::DescSettings> RpnProposal::kTrainDescFields[4] = {
    paramField("rpn_pre_nms_top_n", &DescSettings::rpn_pre_nms_top_n, int32_t{12000}),
    paramField("rpn_post_nms_top_n", &DescSettings::rpn_post_nms_top_n, int32_t{2000}),
    paramField("rpn_min_size", &DescSettings::rpn_min_size, int32_t{16}),
    paramField("rpn_nms_thresh", &DescSettings::rpn_nms_thresh, 0.7f),
};

// The test limits are also copied into the public members; the train limits are kept in their
// record alone.
void RpnProposalParameterBase::setRecords(const DescSettings &test, const DescSettings &train) {
  rpn_pre_nms_top_n = test.rpn_pre_nms_top_n;
  rpn_post_nms_top_n = test.rpn_post_nms_top_n;
  rpn_min_size = test.rpn_min_size;
  rpn_nms_thresh = test.rpn_nms_thresh;
  for (const auto &[record, d] : {std::pair(testRecord, test), std::pair(trainRecord, train)})
    yew_x86_rpn_proposal_param_set(record, d.rpn_pre_nms_top_n, d.rpn_post_nms_top_n,
                                   float(d.rpn_min_size), d.rpn_nms_thresh);
}
void RpnProposalParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::RpnProposalLayerParameter &p = layer.rpn_proposal_param();
  setRecords(caffeSettings(kTestDescFields, p.test_desc_param()),
             caffeSettings(kTrainDescFields, p.train_desc_param()));
  copyFields(kRpnProposalFields, *this, p);
  std::vector<int32_t> scales(p.anchor_scales().begin(), p.anchor_scales().end());
  std::vector<float> ratios(p.anchor_ratios().begin(), p.anchor_ratios().end());
  // A given list replaces the default one whole, and each list falls back by itself: one scale
  // with no ratios gives 1 x 3 = 3 anchors.
  anchor_scales = scales.empty() ? kDefaultScales : scales;
  anchor_ratios = ratios.empty() ? kDefaultRatios : ratios;
}

void RpnProposalParameterBase::parseParamMap(const ParamMap &map) {
  const ParamMap m = map.child("rpn_proposal_param");
  setRecords(sectionSettings(kTestDescFields, m, "test_desc_param"),
             sectionSettings(kTrainDescFields, m, "train_desc_param"));
  readFields(kRpnProposalFields, *this, m);
  // The list is sized by the number of entries and then filled by index, so an absent key leaves
  // it empty and selects the defaults below.
  std::vector<int32_t> scales(m.count("anchor_scales"), 0);
  for (size_t i = 0; i < scales.size(); ++i) m.getIntAt("anchor_scales", i, scales[i]);
  const std::vector<float> ratios = mapFloats(m, "anchor_ratios");
  anchor_scales = scales.empty() ? kDefaultScales : scales;
  anchor_ratios = ratios.empty() ? kDefaultRatios : ratios;
}

void RpnProposalParameterBase::shapeProposals(const std::vector<Tensor *> &bottoms,
                                              const std::vector<Tensor *> &tops,
                                              const char *source, int shapeLine,
                                              int checkLine) const {
  requireWiring(bottoms, tops, 3, 1, source, shapeLine);
  requireFloat(bottoms, tops, source, shapeLine);
  // The limit is read from the test record, so a parser must have filled it. The train record
  // plays no part in planning the top.
  requirePositiveLimit(testRecord->post_nms_top_n, source, shapeLine);
  int64_t ndims = 0;
  int64_t proposal[4] = {1, 1, 1, 1}, anchor[4] = {1, 1, 1, 1};
  // The operator needs just the numbers of ratios and scales, so this works before the anchors
  // exist. It also returns an anchor shape, which is not used here.
  checkStatus(yew_x86_rpn_proposal_output_shape(
                  bottoms[0], testRecord, int64_t(anchor_ratios.size()),
                  int64_t(anchor_scales.size()), &ndims, proposal, anchor),
              source, shapeLine);
  checkStatus(tops[0]->reshapeDims({proposal[0], proposal[1], proposal[2], proposal[3]}), source,
              shapeLine);
  // Checks the three bottoms against the top as just reshaped, hence the order.
  checkStatus(yew_x86_rpn_proposal_check(testRecord, bottoms[0], bottoms[1], bottoms[2], tops[0]),
              source, checkLine);
}

void RpnProposalParameterBase::inferShape() {
  constexpr int kShapeLine = 35;
  constexpr int kCheckLine = 41;
  shapeProposals(bottoms, tops, kRpnProposalSource, kShapeLine, kCheckLine);
  // The whole list is assigned anew, so inferring shapes again does not pile up anchors.
  anchors = generateAnchors(anchor_scales, anchor_ratios, feat_stride);
}

}  // namespace yewwrapper
}  // namespace hpc
