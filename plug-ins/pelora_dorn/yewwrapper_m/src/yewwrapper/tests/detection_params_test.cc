// The text parameter map path of the detection and region settings: the defaults of absent keys,
// the signed values read through unsigned accessors, and the settings refused while parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "log.h"
#include "parameters/alignmenttoroi_base_param.h"
#include "parameters/detectionoutput_base_param.h"
#include "parameters/poolingspecific_base_param.h"
#include "parameters/priorbox_base_param.h"
#include "parameters/psroialignpooling_base_param.h"
#include "parameters/roipooling_base_param.h"
#include "parameters/rpnproposal_base_param.h"
#include "stream_support.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace yewwrapper_test {
namespace {

using namespace hpc::yewwrapper;

// Parses one layer block of the text syntax into the parameter object.
struct MapParse {
  explicit MapParse(const std::string &block) {
    MemoryInputStream in(block);
    ok = tree.parse(in);
  }
  ParamTree tree;
  bool ok = false;
  ParamMap map() { return ParamMap(&tree); }
};

TEST(MapSettings, DetectionOutputDefaultsAndSignedValues) {
  MapParse only("detection_output_param { num_classes: 3 }");
  ASSERT_TRUE(only.ok);
  DetectionOutputParameterX86_ARM p;
  p.parseParamMap(only.map());
  EXPECT_EQ(p.record->num_classes, 3u);
  EXPECT_EQ(p.record->top_k, 0);
  EXPECT_EQ(p.record->keep_top_k, 0);
  EXPECT_FLOAT_EQ(p.record->nms_threshold, 0.3f);
  EXPECT_FLOAT_EQ(p.record->confidence_threshold, 0.0f);
  MapParse negative(
      "detection_output_param { num_classes: 2 background_label_id: -1 keep_top_k: -1 "
      "nms_param { top_k: 5 nms_threshold: 0.5 } confidence_threshold: 0.2 }");
  p.parseParamMap(negative.map());
  EXPECT_EQ(p.record->background_label_id, -1);
  EXPECT_EQ(p.record->keep_top_k, -1);
  EXPECT_EQ(p.record->top_k, 5);
  EXPECT_FLOAT_EQ(p.record->nms_threshold, 0.5f);
}

TEST(MapSettings, PriorBoxRatioListsVariancesAndRefusals) {
  struct Case {
    const char *label;
    const char *block;
    std::vector<float> ratios;  // the record's list, leading 1 included
    std::vector<float> variances;
  };
  const std::vector<Case> cases = {
      {"no ratios or variances", "prior_box_param { min_size: 4 }", {1}, {0.1f}},
      {"flip absent: reciprocals follow", "prior_box_param { min_size: 4 aspect_ratio: 2 aspect_ratio: 3 }",
       {1, 2, 0.5f, 3, 1.0f / 3}, {0.1f}},
      {"four variances: exact fit",
       "prior_box_param { min_size: 4 flip: false aspect_ratio: 2 aspect_ratio: 3 aspect_ratio: 4 "
       "aspect_ratio: 5 variance: 0.1 variance: 0.1 variance: 0.2 variance: 0.2 }",
       {1, 2, 3, 4, 5}, {0.1f, 0.1f, 0.2f, 0.2f}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MapParse m(c.block);
    ASSERT_TRUE(m.ok);
    PriorBoxParameterX86_ARM p;
    p.parseParamMap(m.map());
    ASSERT_EQ(p.record->aspect_ratio_count, c.ratios.size());
    for (size_t i = 0; i < c.ratios.size(); ++i)
      EXPECT_FLOAT_EQ(p.record->aspect_ratios[i], c.ratios[i]) << i;
    ASSERT_EQ(p.record->variance_count, c.variances.size());
    for (size_t i = 0; i < c.variances.size(); ++i)
      EXPECT_FLOAT_EQ(p.record->variances[i], c.variances[i]) << i;
  }
  const std::vector<std::pair<const char *, const char *>> refused = {
      {"five ratios: one past", "prior_box_param { min_size: 4 aspect_ratio: 2 aspect_ratio: 3 "
                                "aspect_ratio: 4 aspect_ratio: 5 aspect_ratio: 6 }"},
      {"three variances", "prior_box_param { min_size: 4 variance: 0.1 variance: 0.1 variance: 0.1 }"},
      {"duplicate ratio", "prior_box_param { min_size: 4 aspect_ratio: 1 }"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.first);
    MapParse m(c.second);
    PriorBoxParameterX86_ARM p;
    try {
      p.parseParamMap(m.map());
      ADD_FAILURE() << "accepted";
    } catch (const check_error &e) {
      EXPECT_EQ(e.status, 7);
    }
  }
}

TEST(MapSettings, ProposalDefaultsAnchorsAndLimits) {
  MapParse none("");
  RpnProposalParameterX86_ARM p;
  p.parseParamMap(none.map());
  EXPECT_EQ(p.feat_stride, 16);
  EXPECT_EQ(p.anchor_scales, (std::vector<int32_t>{4, 8, 16}));
  EXPECT_EQ(p.anchor_ratios, (std::vector<float>{0.5f, 1, 2}));
  EXPECT_EQ(std::vector<int32_t>({p.rpn_pre_nms_top_n, p.rpn_post_nms_top_n, p.rpn_min_size}),
            std::vector<int32_t>({6000, 300, 16}));
  EXPECT_EQ(p.trainRecord->post_nms_top_n, 2000);
  EXPECT_FLOAT_EQ(p.bbox_reg_hw_ratio_thresh_lo, 0.2f);
  MapParse one("rpn_proposal_param { anchor_scales: 8 test_desc_param { rpn_post_nms_top_n: 7 } }");
  p.parseParamMap(one.map());
  EXPECT_EQ(p.anchor_scales, (std::vector<int32_t>{8}));
  EXPECT_EQ(p.testRecord->post_nms_top_n, 7);
  // Shape inference twice leaves one anchor per ratio and scale.
  Tensor s, d, info, top;
  ASSERT_EQ(s.setShape4d(ELEM_FLOAT32, 2, 2, 6, 1), 0);
  ASSERT_EQ(d.setShape4d(ELEM_FLOAT32, 2, 2, 12, 1), 0);
  ASSERT_EQ(info.setShape4d(ELEM_FLOAT32, 1, 1, 3, 1), 0);
  ASSERT_EQ(top.setShape4d(ELEM_FLOAT32, 1, 1, 1, 1), 0);
  p.bottoms = {&s, &d, &info};
  p.tops = {&top};
  p.inferShape();
  p.inferShape();
  EXPECT_EQ(p.anchors.size(), 3u);
  EXPECT_EQ(top.dims[3], 7);
}

TEST(MapSettings, RegionDefaultsAndRefusedSizes) {
  MapParse none("");
  AlignmentToRoiParameterX86_ARM a;
  a.parseParamMap(none.map());
  EXPECT_EQ(std::vector<float>({a.mouth_scale, a.eye_scale, float(a.max_width), float(a.max_height)}),
            std::vector<float>({1, 1, 256, 256}));
  PSROIAlignPoolingParameterX86_ARM ps;
  ps.parseParamMap(none.map());
  EXPECT_EQ(ps.output_dim, 0);
  EXPECT_EQ(ps.sample_num, 1);
  const std::vector<std::pair<const char *, std::string>> refused = {
      {"ROIPooling without pooled_w", "roi_pooling_param { pooled_h: 2 }"},
      {"PoolingSpecific without sizes", "poolingspecific_param { pool: AVE }"},
      {"PoolingSpecific with a negative height", "poolingspecific_param { spe_w: 2 spe_h: -1 }"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.first);
    MapParse m(c.second);
    try {
      if (c.second.rfind("roi", 0) == 0) {
        ROIPoolingParameterX86_ARM p;
        p.parseParamMap(m.map());
      } else {
        PoolingSpecificParameterX86_ARM p;
        p.parseParamMap(m.map());
      }
      ADD_FAILURE() << "accepted";
    } catch (const check_error &e) {
      EXPECT_EQ(e.status, 7);
    }
  }
  MapParse ok("poolingspecific_param { pool: AVE spe_w: 3 spe_h: 3 }");
  PoolingSpecificParameterX86_ARM p;
  p.parseParamMap(ok.map());
  EXPECT_EQ(p.mode, 1);
  Tensor in, out;
  ASSERT_EQ(in.setShape4d(ELEM_FLOAT32, 7, 7, 2, 1), 0);
  ASSERT_EQ(out.setShape4d(ELEM_FLOAT32, 1, 1, 1, 1), 0);
  p.bottoms = {&in};
  p.tops = {&out};
  p.inferShape();
  EXPECT_EQ(std::vector<int64_t>({out.dims[0], out.dims[1], out.dims[2], out.dims[3]}),
            std::vector<int64_t>({3, 3, 2, 1}));
}

}  // namespace
}  // namespace yewwrapper_test
