// Region-of-interest and detection entries: ROI max and position-sensitive pooling, ROI align
// with the exact bin maximum, ROI align pooling on sample grids (maximum, and the averaging pod
// form) on nchw and n16chw, the point transforms into and out of ROIs, landmark alignment to
// ROIs and the detection output head. A ROI's batch index (or, for 4-value pod records, its ROI
// number) that does not name one of the N images gives an all-zero output block: it is tensor
// data, and nothing is read outside the features for it.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_ROI_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_ROI_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {

// The image a ROI record names, or -1: its first value truncated, NaN and out of 0..N-1 refused.
inline int64_t roiImage(float v, int64_t N) {
  if (!(v > -1.0f && v < static_cast<float>(N))) return -1;
  const int64_t b = static_cast<int64_t>(v);
  return b < N ? b : -1;
}

void roipooling_fp32_nchw(const int32_t *R, const int32_t *N, const int32_t *count,
                          const int32_t *L, const int32_t *W, const int32_t *H, const int32_t *C,
                          const int32_t *pooled_w, const int32_t *pooled_h,
                          const float *spatial_scale, const float *alpha, const float *input,
                          const float *rois, const float *beta, float *output, float *workspace);
int64_t roipooling_fp32_nchw_workspace_bytes(const int32_t *n, const int32_t *c,
                                             const int32_t *h, const int32_t *w,
                                             const int32_t *on, const int32_t *oc,
                                             const int32_t *oh, const int32_t *ow);

// Bin-table entry of position-sensitive pooling (24 bytes).
struct PsRoiBin {
  int32_t hs, he, ws, we, empty;
  float count;
};
void psroipooling_fp32_nchw(const int32_t *N, const int32_t *C, const int32_t *H,
                            const int32_t *W, const float *input, float *output,
                            const float *rois, void *workspace, const int32_t *output_dim,
                            const int32_t *R, const int32_t *L, const int32_t *bins_h,
                            const int32_t *bins_w, const float *spatial_scale,
                            const float *roi_scale);
int64_t psroipooling_fp32_nchw_workspace_bytes(const int32_t *group_h, const int32_t *group_w);

void roialign_fp32_nchw(const float *input, const float *rois, int32_t R, int32_t N, int32_t C,
                        int32_t H, int32_t W, int32_t count, float spatial_scale,
                        int32_t pooled_h, int32_t pooled_w, float *output, const void *reserved0,
                        const void *reserved1, int32_t L);

#define YEW_ROIALIGNPOOLING_ARGS                                                            \
  const float *input, const int32_t *N, const int32_t *C, const int32_t *H, const int32_t *W, \
      const float *rois, const int32_t *R, const int32_t *L, const int32_t *sample_num,        \
      const int32_t *pooled_h, const int32_t *pooled_w, const float *spatial_scale
void roialignpooling_fp32_nchw(YEW_ROIALIGNPOOLING_ARGS, float *workspace, float *output);
void roialignpooling_fp32_n16chw(YEW_ROIALIGNPOOLING_ARGS, float *workspace, float *output);
void roialignpoolingpod_fp32_nchw(YEW_ROIALIGNPOOLING_ARGS, float *output);
void roialignpoolingpod_fp32_n16chw(YEW_ROIALIGNPOOLING_ARGS, float *output);
int64_t roialignpooling_fp32_nchw_workspace_bytes(const int32_t *pooled_h,
                                                  const int32_t *pooled_w);
int64_t roialignpooling_fp32_n16chw_workspace_bytes(const int32_t *pooled_h,
                                                    const int32_t *pooled_w);

#define YNCR_POINT_TRANSFORM_ARGS                                                \
  const float *input, const float *rois, int32_t N, int32_t C, int32_t pooled_h, \
      int32_t pooled_w, float *output
void roitransform_fp32_nchw(YNCR_POINT_TRANSFORM_ARGS);
void roitransform_fp32_n16chw(YNCR_POINT_TRANSFORM_ARGS);
void maintransform_fp32_nchw(YNCR_POINT_TRANSFORM_ARGS);
void maintransform_fp32_n16chw(YNCR_POINT_TRANSFORM_ARGS);

// Needs no working memory: the points and boxes are read in place.
void alignment_to_roi_fp32(int32_t N, const float *input, int64_t in_item, float *const *outputs,
                           int64_t out_item, int64_t output_count, float mouth_scale,
                           float eye_scale, int32_t right_bound, int32_t bottom_bound);

// *count gets the rows written (at most capacity), or -1 when working memory ran out (the rows
// are then unspecified).
void detection_output_fp32(int32_t num_classes, int32_t background_label_id, float nms_threshold,
                           int32_t top_k, int32_t keep_top_k, float confidence_threshold,
                           int32_t N, int32_t P, int32_t L, const float *loc, const float *conf,
                           const float *priors, int32_t capacity, float *output, int32_t *count);

}  // namespace yew::neuron::runtime::x86

#endif
