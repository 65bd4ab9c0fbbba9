/*
 * Shapes the outputs of the clamped proposal layer and builds its anchors. The number of tops is
 * checked first, then shapeProposals handles the common shaping, and two extra tops are sized when
 * present. The anchors are generated last from the scales, ratios and stride, so those settings
 * must be parsed before inferShape() runs.
 */
#include "x86_arm/parameters/rpnproposal_clamped_x86_arm_param.h"

#include <cstdio>

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kClampedSource[] =
    "yewwrapper_m/src/yewwrapper/x86_arm/parameters/rpnproposal_clamped_x86_arm_param";
}  // namespace

void RpnProposalClampedParameterX86_ARM::inferShape() {
  // These numbers are passed with kClampedSource to the logging and status calls as the reported
  // position; they do not follow the real lines of this code.
  constexpr int kMessageLine = 15;
  constexpr int kRefusedLine = 16;
  constexpr int kShapeLine = 25;
  constexpr int kCheckLine = 37;
  // Only 1 or 3 tops fit: two is refused as well, since scores and anchor_ids come as a pair.
  if (tops.size() != 1 && tops.size() != 3) {
    logLine(stderr, kClampedSource, kMessageLine,
            "Size of top blobs should be 1(rois) or 3(rois, scores, anchor_ids)\n");
    checkStatus(7, kClampedSource, kRefusedLine);
  }
  shapeProposals(bottoms, tops, kClampedSource, kShapeLine, kCheckLine);
  // Starts at 1 because tops[0] is left to shapeProposals. Each extra top gets room for
  // rpn_post_nms_top_n values: a limit of 300 gives the shape 1, 1, 1, 300.
  if (tops.size() == 3)
    for (size_t i = 1; i < 3; ++i)
      checkStatus(tops[i]->reshape4d(1, 1, 1, rpn_post_nms_top_n), kClampedSource, kShapeLine);
  // Assigned afresh on each call, so a repeated inferShape() replaces the anchors and picks up
  // changed scales, ratios or stride.
  anchors = generateAnchorsUnrounded(anchor_scales, anchor_ratios, feat_stride);
}

}  // namespace yewwrapper
}  // namespace hpc
