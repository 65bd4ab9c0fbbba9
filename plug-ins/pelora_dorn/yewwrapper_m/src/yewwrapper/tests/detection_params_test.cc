// The text parameter map path of the detection and region settings: the defaults of absent keys,
// the signed values read through unsigned accessors, and the settings refused while parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/alignmenttoroi_base_param.h"
#include "parameters/detectionoutput_base_param.h"
#include "parameters/poolingspecific_base_param.h"
#include "parameters/priorbox_base_param.h"
#include "parameters/psroialignpooling_base_param.h"
#include "parameters/psroipooling_base_param.h"
#include "parameters/roialign_base_param.h"
#include "parameters/roialignpoolingpod_base_param.h"
#include "parameters/roimaskpooling_base_param.h"
#include "parameters/roipooling_base_param.h"
#include "parameters/rpnproposal_base_param.h"
#include "stream_support.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace yewwrapper_test {
namespace {

using namespace hpc::yewwrapper;

// Parses one layer block of the text syntax into the parameter object.
struct MapParse {
  // Members are initialised before this body runs, so the false given to ok is replaced by the
  // parse result. Tests whose block must be well formed assert ok before they use the map.
  explicit MapParse(const std::string &block) {
    MemoryInputStream in(block);
    ok = tree.parse(in);
  }
  ParamTree tree;
  bool ok = false;
  // The returned map holds a pointer to this object's tree, so the MapParse has to stay alive for
  // as long as the map is read. That is why the tests keep it in a named local.
  ParamMap map() { return ParamMap(&tree); }
};

// One parameter object is parsed twice. The first block sets just num_classes, so the other
// expectations there are defaults; the second block gives every key that is checked after it, so
// nothing left over from the first parse can satisfy them.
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
  // Read as an unsigned 32-bit number, -1 is 4294967295. The value has to come back signed, since
  // -1 is a setting of its own here and not a very large label or count.
  EXPECT_EQ(p.record->background_label_id, -1);
  EXPECT_EQ(p.record->keep_top_k, -1);
  // The nested nms_param holds top_k while keep_top_k sits in the outer section. The different
  // values, 5 and -1, show that the two limits are not mixed up.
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
  // The ratio list begins with an implied 1. With flip absent, ratios 2 and 3 expand to 1, 2, 1/2,
  // 3, 1/3; with flip false, four ratios are stored as given after the 1. Both lists come to five
  // entries. Without a variance key the record holds the single value 0.1.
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
    // The count is asserted before the loop, because the loop indexes the record's array up to the
    // expected size and would otherwise compare entries that were not filled in.
    ASSERT_EQ(p.record->aspect_ratio_count, c.ratios.size());
    for (size_t i = 0; i < c.ratios.size(); ++i)
      EXPECT_FLOAT_EQ(p.record->aspect_ratios[i], c.ratios[i]) << i;
    ASSERT_EQ(p.record->variance_count, c.variances.size());
    for (size_t i = 0; i < c.variances.size(); ++i)
      EXPECT_FLOAT_EQ(p.record->variances[i], c.variances[i]) << i;
  }
  // One variance or four are accepted above, so three fall between the two permitted forms. The
  // ratio 1 counts as a duplicate because it is already the leading entry of the list.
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
    // A refusal is an exception thrown out of parseParamMap, so the ADD_FAILURE line is reached
    // just when the setting was accepted. It is not fatal, and the remaining cases still run.
    try {
      p.parseParamMap(m.map());
      ADD_FAILURE() << "accepted";
    } catch (const check_error &e) {
      EXPECT_EQ(e.status, 7);
    }
  }
}

// An empty block stands for a layer with no section at all, so the first group of expectations
// consists of defaults. The same object is then parsed again and taken through shape inference.
TEST(MapSettings, ProposalDefaultsAnchorsAndLimits) {
  MapParse none("");
  RpnProposalParameterX86_ARM p;
  p.parseParamMap(none.map());
  EXPECT_EQ(p.feat_stride, 16);
  EXPECT_EQ(p.anchor_scales, (std::vector<int32_t>{4, 8, 16}));
  EXPECT_EQ(p.anchor_ratios, (std::vector<float>{0.5f, 1, 2}));
  EXPECT_EQ(std::vector<int32_t>({p.rpn_pre_nms_top_n, p.rpn_post_nms_top_n, p.rpn_min_size}),
            std::vector<int32_t>({6000, 300, 16}));
  // The train and test limits are separate records: 2000 proposals after suppression for training,
  // against the 300 that the plain rpn_post_nms_top_n field showed above.
  EXPECT_EQ(p.trainRecord->post_nms_top_n, 2000);
  EXPECT_FLOAT_EQ(p.bbox_reg_hw_ratio_thresh_lo, 0.2f);
  MapParse one("rpn_proposal_param { anchor_scales: 8 test_desc_param { rpn_post_nms_top_n: 7 } }");
  p.parseParamMap(one.map());
  // A given list replaces the earlier one. If the parse appended to what the object already held,
  // the result would be 4, 8, 16, 8.
  EXPECT_EQ(p.anchor_scales, (std::vector<int32_t>{8}));
  EXPECT_EQ(p.testRecord->post_nms_top_n, 7);
  // Shape inference twice leaves one anchor per ratio and scale.
  Tensor s, d, info, top;
  // Dimensions are given innermost first, so the third number is the channel count and the fourth
  // the batch. Three ratios and one scale make three anchors, which need 3 * 2 = 6 score channels
  // and 3 * 4 = 12 box channels.
  ASSERT_EQ(s.setShape4d(ELEM_FLOAT32, 2, 2, 6, 1), 0);
  ASSERT_EQ(d.setShape4d(ELEM_FLOAT32, 2, 2, 12, 1), 0);
  ASSERT_EQ(info.setShape4d(ELEM_FLOAT32, 1, 1, 3, 1), 0);
  ASSERT_EQ(top.setShape4d(ELEM_FLOAT32, 1, 1, 1, 1), 0);
  p.bottoms = {&s, &d, &info};
  p.tops = {&top};
  p.inferShape();
  // The second call must rebuild the anchor list and not extend it: appending would leave 6
  // anchors where 3 are expected, and they would no longer agree with the channel counts above.
  p.inferShape();
  EXPECT_EQ(p.anchors.size(), 3u);
  // The outermost dimension of the top has room for the proposals kept after suppression, here the
  // 7 set through test_desc_param.
  EXPECT_EQ(top.dims[3], 7);
}

TEST(MapSettings, RegionDefaultsAndRefusedSizes) {
  MapParse none("");
  AlignmentToRoiParameterX86_ARM a;
  a.parseParamMap(none.map());
  // The two integer limits are cast to float so that one vector comparison covers four settings,
  // and a failure prints them together.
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
      // Calling rfind with position 0 can match only at the start of the string, so this is a
      // prefix test. It picks the parameter class by the section name, and a new refused case for
      // another class needs its own branch.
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
  // The output starts as 1 x 1 x 1 x 1, so the shape checked next must have been written by this
  // call. A 7 x 7 input becomes the requested 3 x 3, and the 2 channels and batch of 1 carry over.
  p.inferShape();
  EXPECT_EQ(std::vector<int64_t>({out.dims[0], out.dims[1], out.dims[2], out.dims[3]}),
            std::vector<int64_t>({3, 3, 2, 1}));
}

// Settings read through a field table: the text map and the caffe message of the same text give
// the same values, and a text map without the keys gives the class's own defaults.
struct FieldCase {
  const char *label;
  // Returns a newly allocated object that the caller owns; the test puts it straight into a
  // unique_ptr. A case can therefore supply as many untouched objects as the test needs.
  std::function<LayerParameter *()> make;
  std::function<std::vector<double>(const LayerParameter &)> fields;
  const char *block;  // every key set
  std::vector<double> values;
  // A null pointer here skips the defaults check, and mapDefaults is then left empty.
  const char *empty;  // the section with no key
  std::vector<double> mapDefaults;
};

// P is named by the caller, while Base is deduced from the type of the fields function. Deduction
// does not apply the conversion from a lambda to a function pointer, which is why the lambdas in
// the table carry a leading plus.
template <class P, class Base>
FieldCase fieldCase(const char *label, std::vector<double> (*fields)(const Base &),
                    const char *block, std::vector<double> values, const char *empty,
                    std::vector<double> mapDefaults) {
  // The function pointer is captured by value, so it outlives this call. The downcast to P is
  // unchecked and holds because fields is applied to objects that came from the same case's make.
  return {label,
          [] { return static_cast<LayerParameter *>(new P()); },
          [fields](const LayerParameter &p) { return fields(static_cast<const P &>(p)); },
          block,
          std::move(values),
          empty,
          std::move(mapDefaults)};
}

std::vector<double> alignPoolingFields(const ROIAlignPoolingParameterBase &p) {
  // A braced list rejects a narrowing conversion from a non-constant int to double, so the integer
  // fields are cast explicitly, while float fields widen without a cast.
  return {double(p.pooled_w), double(p.pooled_h), p.spatial_scale, double(p.sample_num)};
}

TEST(MapSettings, FieldTablesReadBothDescriptionsAlike) {
  // The values in the blocks are whole numbers or sums of powers of two, such as 0.0625 and 1.25,
  // so float and double hold them exactly and the vectors can be compared with ==. Defaults that
  // are not exact are written as double(0.2f) and double(0.7f) to match a widened float.
  const FieldCase cases[] = {
      fieldCase<ROIAlignPoolingParameterX86_ARM>(
          "ROIAlignPooling", alignPoolingFields,
          "roi_align_pooling_param { pooled_w: 7 pooled_h: 3 spatial_scale: 0.0625 "
          "sample_num: 2 }",
          {7, 3, 0.0625, 2}, "roi_align_pooling_param { }", {0, 0, 1, 1}),
      fieldCase<ROIAlignPoolingPodParameterX86_ARM>(
          "ROIAlignPoolingPod", alignPoolingFields,
          "roi_align_pooling_pod_param { pooled_w: 5 pooled_h: 6 spatial_scale: 0.5 "
          "sample_num: 0 }",
          {5, 6, 0.5, 0}, "roi_align_pooling_pod_param { }", {0, 0, 1, 1}),
      fieldCase<ROIAlignParameterX86_ARM>(
          "ROIAlign",
          +[](const ROIAlignParameterBase &p) {
            return std::vector<double>{double(p.pooled_h), double(p.pooled_w), p.spatial_scale};
          },
          "roi_align_param { pooled_h: 4 pooled_w: 9 spatial_scale: 0.25 }", {4, 9, 0.25},
          "roi_align_param { }", {0, 0, 1}),
      fieldCase<ROIMaskPoolingParameterX86_ARM>(
          "ROIMaskPooling",
          +[](const ROIMaskPoolingParameterBase &p) {
            // The defaults differ between the scales: spatial_scale and roi_scale start at 1,
            // mask_scale at 0.
            return std::vector<double>{double(p.pooled_h), double(p.pooled_w),
                                       double(p.half_part), p.spatial_scale, p.roi_scale,
                                       p.mask_scale};
          },
          "roi_mask_pooling_param { pooled_h: 2 pooled_w: 3 half_part: 1 spatial_scale: 0.5 "
          "roi_scale: 1.5 mask_scale: 2 }",
          {2, 3, 1, 0.5, 1.5, 2}, "roi_mask_pooling_param { }", {0, 0, 0, 1, 1, 0}),
      fieldCase<AlignmentToRoiParameterX86_ARM>(
          "AlignmentToRoi",
          +[](const AlignmentToRoiParameterBase &p) {
            return std::vector<double>{p.mouth_scale, p.eye_scale, double(p.max_width),
                                       double(p.max_height)};
          },
          "alignment_to_roi_param { mouth_scale: 1.25 eye_scale: 0.75 max_width: 64 "
          "max_height: 32 }",
          {1.25, 0.75, 64, 32}, "alignment_to_roi_param { }", {1, 1, 256, 256}),
      fieldCase<PSROIPoolingParameterX86_ARM>(
          "PSROIPooling",
          +[](const PSROIPoolingParameterBase &p) {
            return std::vector<double>{double(p.output_dim), double(p.group_size),
                                       p.spatial_scale, p.roi_scale};
          },
          "psroi_pooling_param { output_dim: 2 group_size: 3 spatial_scale: 0.5 roi_scale: 2 }",
          {2, 3, 0.5, 2}, nullptr, {}),
      fieldCase<PSROIAlignPoolingParameterX86_ARM>(
          "PSROIAlignPooling",
          +[](const PSROIAlignPoolingParameterBase &p) {
            return std::vector<double>{p.spatial_scale, double(p.output_dim), double(p.group_size),
                                       double(p.sample_num)};
          },
          "psroi_align_pooling_param { spatial_scale: 0.5 output_dim: 4 group_size: 2 "
          "sample_num: 3 }",
          {0.5, 4, 2, 3}, "psroi_align_pooling_param { }", {0, 0, 0, 1}),
      // The flag's caffe field is reached by its declared spelling; the test section's
      // defaults are its own, not the train section's.
      fieldCase<RpnProposalParameterX86_ARM>(
          "RpnProposal",
          +[](const RpnProposalParameterBase &p) {
            // The order here has to follow the value lists below position by position. The last
            // four come from the nested test_desc_param section, and the flag is compared as 0 or
            // 1.
            return std::vector<double>{double(p.feat_stride),
                                       double(p.allowed_border),
                                       p.score,
                                       double(p.withOutSoftmax),
                                       p.bbox_reg_xy_limit,
                                       p.bbox_reg_hw_temp,
                                       p.bbox_reg_hw_ratio_thresh_hi,
                                       p.bbox_reg_hw_ratio_thresh_lo,
                                       double(p.rpn_pre_nms_top_n),
                                       double(p.rpn_post_nms_top_n),
                                       double(p.rpn_min_size),
                                       p.rpn_nms_thresh};
          },
          "rpn_proposal_param { feat_stride: 8 allowed_border: 2 score: 0.5 withOutSoftmax: true "
          "bbox_reg_xy_limit: 4 bbox_reg_hw_temp: 2 bbox_reg_hw_ratio_thresh_hi: 3 "
          "bbox_reg_hw_ratio_thresh_lo: 0.25 test_desc_param { rpn_pre_nms_top_n: 100 "
          "rpn_post_nms_top_n: 10 rpn_min_size: 4 rpn_nms_thresh: 0.5 } }",
          {8, 2, 0.5, 1, 4, 2, 3, 0.25, 100, 10, 4, 0.5}, "rpn_proposal_param { }",
          {16, 0, 0, 0, 5, 1, 5, double(0.2f), 6000, 300, 16, double(0.7f)}),
  };
  for (const FieldCase &c : cases) {
    SCOPED_TRACE(c.label);
    // Two separate objects are used, so a field that the caffe path fails to read keeps its
    // initial value and cannot pass on what the map parse stored.
    std::unique_ptr<LayerParameter> fromMap(c.make()), fromCaffe(c.make());
    MapParse block(c.block);
    ASSERT_TRUE(block.ok);
    fromMap->parseParamMap(block.map());
    caffe::LayerParameter layer;
    // Protobuf's text parser fails on a field name that the message does not declare, so every key
    // in the block must exist under that spelling in the caffe schema too.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.block, &layer));
    fromCaffe->parseCaffe(layer);
    EXPECT_EQ(c.fields(*fromMap), c.values);
    EXPECT_EQ(c.fields(*fromCaffe), c.values);
    if (!c.empty) continue;  // a section without its required keys is refused
    // A third, fresh object is needed because the first two already hold the block's values. The
    // defaults are checked for the text map path alone.
    std::unique_ptr<LayerParameter> defaults(c.make());
    MapParse empty(c.empty);
    ASSERT_TRUE(empty.ok);
    defaults->parseParamMap(empty.map());
    EXPECT_EQ(c.fields(*defaults), c.mapDefaults);
  }
}

}  // namespace
}  // namespace yewwrapper_test
