/* Detection-head and sampling operators of the x86 operator library: CTC decoding,
 * DetectionOutput, PriorBox and RpnProposal, ROI pooling, heatmap decoding, warps and bilinear
 * sampling. Plain scalar host loops; none has an instruction-set variant.
 *
 * Status codes: 0 success, 1 element type not computed, 2 element type not computed (warps),
 * 7 bad argument (NULL pointer, shape or setting that does not fit, value in the data that would
 * address outside a tensor), 9 a location or confidence size that does not match the priors,
 * 11 out of memory, 255 a malformed CTC sequence indicator.
 *
 * Network outputs (probabilities, regions, offsets, grids) are read as untrusted values: a value
 * that would address outside a buffer is refused or contributes nothing, never read through.
 * Records are created by param_create and owned by the caller until param_destroy. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_DETECT_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_DETECT_H

#include "yew_x86.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CTC decoding (no record: decoder and threshold are arguments) */

enum {
  YEW_X86_CTC_BEST_PATH = 0,
  YEW_X86_CTC_BEST_PATH_THRES = 1,
  YEW_X86_CTC_PREFIX_SEARCH = 2,
};

int yew_x86_ctc_check(const yew_x86_tensor_desc *indicator, const yew_x86_tensor_desc *probs,
                      const yew_x86_tensor_desc *output);
int yew_x86_ctc_check_args(const void *ctx, const yew_x86_tensor_desc *indicator,
                           const yew_x86_tensor_desc *probs, const yew_x86_tensor_desc *output);
/* labels, times and scores hold T x N values of the indicator's type; times and scores may be
 * NULL. 255 (nothing written) for an indicator whose sequence openers do not match their runs;
 * 7 for an unknown decode type or a prefix search that outgrows its bounds. */
int yew_x86_ctc_forward(const void *ctx, int decode_type, float threshold,
                        const yew_x86_tensor_desc *indicator, const void *indicator_data,
                        const yew_x86_tensor_desc *probs, const void *probs_data,
                        const yew_x86_tensor_desc *output, void *labels, void *times,
                        void *scores);

/* DetectionOutput */

typedef struct yew_x86_detection_output_param {
  uint64_t num_classes;
  int64_t background_label_id;
  float nms_threshold;
  int64_t top_k;
  int64_t keep_top_k;
  float confidence_threshold;
} yew_x86_detection_output_param;

typedef struct yew_x86_detection_box {
  float xmin, ymin, xmax, ymax;
} yew_x86_detection_box;

int yew_x86_detection_output_param_create(yew_x86_detection_output_param **out);
int yew_x86_detection_output_param_destroy(yew_x86_detection_output_param *p);
int yew_x86_detection_output_param_set(yew_x86_detection_output_param *p, uint64_t num_classes,
                                       int64_t background_label_id, float nms_threshold,
                                       int64_t top_k, int64_t keep_top_k,
                                       float confidence_threshold);
int yew_x86_detection_output_param_get(const yew_x86_detection_output_param *p,
                                       uint64_t *num_classes, int64_t *background_label_id,
                                       float *nms_threshold, int64_t *top_k, int64_t *keep_top_k,
                                       float *confidence_threshold);
int yew_x86_detection_output_param_copy(const yew_x86_detection_output_param *src,
                                        yew_x86_detection_output_param *dst);
int yew_x86_detection_output_check(const yew_x86_detection_output_param *p,
                                   const yew_x86_tensor_desc *locations,
                                   const yew_x86_tensor_desc *confidences,
                                   const yew_x86_tensor_desc *priors,
                                   const yew_x86_tensor_desc *output);
int yew_x86_detection_output_check_args(const void *ctx, const yew_x86_detection_output_param *p,
                                        const yew_x86_tensor_desc *locations,
                                        const yew_x86_tensor_desc *confidences,
                                        const yew_x86_tensor_desc *priors,
                                        const yew_x86_tensor_desc *output);
/* Writes up to output dims[1] rows of 7 and stores the number of rows written in output
 * dims[2]. 9 when the locations or confidences do not hold P x 4 and P x K values per image. */
int yew_x86_detection_output_forward(const void *ctx, const yew_x86_detection_output_param *p,
                                     const yew_x86_tensor_desc *locations, const void *loc_data,
                                     const yew_x86_tensor_desc *confidences,
                                     const void *conf_data, const yew_x86_tensor_desc *priors,
                                     const void *prior_data, yew_x86_tensor_desc *output,
                                     void *out_data);
/* Centre-size decoding of one box with its prior's variances (vx, vy, vw, vh). */
yew_x86_detection_box yew_x86_detection_decode_box(const yew_x86_detection_box *prior,
                                                   const float *variances,
                                                   const yew_x86_detection_box *loc);
float yew_x86_detection_iou(const yew_x86_detection_box *a, const yew_x86_detection_box *b);
void yew_x86_detection_intersect(const yew_x86_detection_box *a, const yew_x86_detection_box *b,
                                 yew_x86_detection_box *out);

/* PriorBox */

typedef struct yew_x86_prior_box_param {
  float min_size;
  float max_size;
  float *aspect_ratios;
  uint64_t aspect_ratio_count;
  uint64_t num_priors;
  float *variances;
  uint64_t variance_count;
  uint8_t clip;
  uint8_t flip;
} yew_x86_prior_box_param;

int yew_x86_prior_box_param_create(yew_x86_prior_box_param **out);
int yew_x86_prior_box_param_destroy(yew_x86_prior_box_param *p);
/* All or nothing: a refused call (duplicate ratios, bad variances) leaves the record as it was. */
int yew_x86_prior_box_param_set(yew_x86_prior_box_param *p, float min_size, float max_size,
                                const float *ratios, uint64_t ratio_count, const float *variances,
                                uint64_t variance_count, bool flip, bool clip);
/* The ratios come back as given (no leading 1, no reciprocals). */
int yew_x86_prior_box_param_get(const yew_x86_prior_box_param *p, float *min_size,
                                float *max_size, float *ratios, uint64_t *ratio_count,
                                float *variances, uint64_t *variance_count, bool *flip,
                                bool *clip);
int yew_x86_prior_box_param_copy(const yew_x86_prior_box_param *src,
                                 yew_x86_prior_box_param *dst);
int yew_x86_prior_box_check(const yew_x86_prior_box_param *p, const yew_x86_tensor_desc *feature,
                            const yew_x86_tensor_desc *image, const yew_x86_tensor_desc *output);
int yew_x86_prior_box_output_shape(const yew_x86_prior_box_param *p,
                                   const yew_x86_tensor_desc *feature,
                                   const yew_x86_tensor_desc *image, int64_t *out_ndims,
                                   int64_t *out_dims);
int yew_x86_prior_box_check_args(const void *ctx, const yew_x86_prior_box_param *p,
                                 const yew_x86_tensor_desc *feature,
                                 const yew_x86_tensor_desc *image,
                                 const yew_x86_tensor_desc *output);
int yew_x86_prior_box_forward(const void *ctx, const yew_x86_prior_box_param *p,
                              const void *feature_data, const yew_x86_tensor_desc *feature,
                              const yew_x86_tensor_desc *image, const void *image_data,
                              const yew_x86_tensor_desc *output, void *out_data);

/* RpnProposal (settings, checks and shapes; the proposals are the layer's) */

typedef struct yew_x86_rpn_proposal_param {
  int32_t pre_nms_top_n;
  int32_t post_nms_top_n;
  float min_size;
  float nms_thresh;
} yew_x86_rpn_proposal_param;

int yew_x86_rpn_proposal_param_create(yew_x86_rpn_proposal_param **out);
int yew_x86_rpn_proposal_param_destroy(yew_x86_rpn_proposal_param *p);
int yew_x86_rpn_proposal_param_set(yew_x86_rpn_proposal_param *p, int32_t pre_nms_top_n,
                                   int32_t post_nms_top_n, float min_size, float nms_thresh);
int yew_x86_rpn_proposal_check(const yew_x86_rpn_proposal_param *p,
                               const yew_x86_tensor_desc *scores,
                               const yew_x86_tensor_desc *deltas,
                               const yew_x86_tensor_desc *image_info,
                               const yew_x86_tensor_desc *proposals);
int yew_x86_rpn_proposal_output_shape(const yew_x86_tensor_desc *scores,
                                      const yew_x86_rpn_proposal_param *p, int64_t ratio_count,
                                      int64_t scale_count, int64_t *out_ndims,
                                      int64_t *proposal_dims, int64_t *anchor_dims);

/* ROI max pooling */

typedef struct yew_x86_roi_pooling_param {
  uint64_t pooled_w;
  uint64_t pooled_h;
  float spatial_scale;
} yew_x86_roi_pooling_param;

int yew_x86_roi_pooling_param_create(yew_x86_roi_pooling_param **out);
int yew_x86_roi_pooling_param_destroy(yew_x86_roi_pooling_param *p);
int yew_x86_roi_pooling_param_set(yew_x86_roi_pooling_param *p, uint64_t pooled_w,
                                  uint64_t pooled_h, float spatial_scale);
int yew_x86_roi_pooling_param_get(const yew_x86_roi_pooling_param *p, uint64_t *pooled_w,
                                  uint64_t *pooled_h, float *spatial_scale);
int yew_x86_roi_pooling_param_copy(const yew_x86_roi_pooling_param *src,
                                   yew_x86_roi_pooling_param *dst);
int yew_x86_roi_pooling_output_shape(const yew_x86_roi_pooling_param *p,
                                     const yew_x86_tensor_desc *feature,
                                     const yew_x86_tensor_desc *rois, int64_t *out_ndims,
                                     int64_t *out_dims);
int yew_x86_roi_pooling_check(const yew_x86_roi_pooling_param *p,
                              const yew_x86_tensor_desc *feature,
                              const yew_x86_tensor_desc *rois, const yew_x86_tensor_desc *output);
int yew_x86_roi_pooling_workspace_size(const void *ctx, const yew_x86_roi_pooling_param *p,
                                       const yew_x86_tensor_desc *feature,
                                       const yew_x86_tensor_desc *rois,
                                       const yew_x86_tensor_desc *output, int64_t *scratch_bytes,
                                       int64_t *index_bytes);
/* 7 (nothing written) for a region row shorter than 5 values or a batch index outside [0, N). */
int yew_x86_roi_pooling_forward(const void *ctx, const yew_x86_roi_pooling_param *p,
                                const void *alpha, const yew_x86_tensor_desc *feature,
                                const void *feature_data, const yew_x86_tensor_desc *rois,
                                const void *roi_data, const void *beta,
                                const yew_x86_tensor_desc *output, void *out_data, void *scratch,
                                int32_t *index);
int yew_x86_roi_pooling_backward(const void *ctx, const yew_x86_roi_pooling_param *p,
                                 const void *alpha, const yew_x86_tensor_desc *rois,
                                 const void *roi_data, const yew_x86_tensor_desc *out_grad,
                                 const void *out_grad_data, const void *beta,
                                 const yew_x86_tensor_desc *feature_grad, void *feature_grad_data,
                                 void *scratch, const int32_t *index);

/* Position-sensitive ROI pooling (record and shapes; the pooling is the layer's) */

typedef struct yew_x86_psroi_pooling_param {
  uint64_t output_dim;
  uint64_t pooled_w;
  uint64_t pooled_h;
  float spatial_scale;
  float roi_scale;
} yew_x86_psroi_pooling_param;

int yew_x86_psroi_pooling_param_create(yew_x86_psroi_pooling_param **out);
int yew_x86_psroi_pooling_param_destroy(yew_x86_psroi_pooling_param *p);
int yew_x86_psroi_pooling_param_set(yew_x86_psroi_pooling_param *p, uint64_t output_dim,
                                    uint64_t pooled_w, uint64_t pooled_h, float spatial_scale,
                                    float roi_scale);
int yew_x86_psroi_pooling_param_set_without_roi_scale(yew_x86_psroi_pooling_param *p,
                                                      uint64_t output_dim, uint64_t pooled_w,
                                                      uint64_t pooled_h, float spatial_scale);
int yew_x86_psroi_pooling_param_get(const yew_x86_psroi_pooling_param *p, uint64_t *output_dim,
                                    uint64_t *pooled_w, uint64_t *pooled_h, float *spatial_scale,
                                    float *roi_scale);
int yew_x86_psroi_pooling_param_get_without_roi_scale(const yew_x86_psroi_pooling_param *p,
                                                      uint64_t *output_dim, uint64_t *pooled_w,
                                                      uint64_t *pooled_h, float *spatial_scale);
int yew_x86_psroi_pooling_param_copy(const yew_x86_psroi_pooling_param *src,
                                     yew_x86_psroi_pooling_param *dst);
int yew_x86_psroi_pooling_output_shape(const yew_x86_psroi_pooling_param *p,
                                       const yew_x86_tensor_desc *feature,
                                       const yew_x86_tensor_desc *rois, int64_t *out_ndims,
                                       int64_t *out_dims);
int yew_x86_psroi_pooling_check(const yew_x86_psroi_pooling_param *p,
                                const yew_x86_tensor_desc *feature,
                                const yew_x86_tensor_desc *rois,
                                const yew_x86_tensor_desc *output);

/* Heatmap to coordinates */

typedef struct yew_x86_heatmap2coord_param {
  int32_t coord_h;
  int32_t coord_w;
  uint8_t coord_reposition;
} yew_x86_heatmap2coord_param;

int yew_x86_heatmap2coord_param_create(yew_x86_heatmap2coord_param **out);
int yew_x86_heatmap2coord_param_destroy(yew_x86_heatmap2coord_param *p);
int yew_x86_heatmap2coord_param_set(yew_x86_heatmap2coord_param *p, int32_t coord_h,
                                    int32_t coord_w, bool coord_reposition);
int yew_x86_heatmap2coord_param_get(const yew_x86_heatmap2coord_param *p, int32_t *coord_h,
                                    int32_t *coord_w, bool *coord_reposition);
int yew_x86_heatmap2coord_output_shape(const yew_x86_tensor_desc *heatmap, int64_t *out_dims,
                                       int64_t *out_ndims);
int yew_x86_heatmap2coord_check(const yew_x86_tensor_desc *heatmap,
                                const yew_x86_tensor_desc *output);
int yew_x86_heatmap2coord_forward(const void *ctx, const yew_x86_tensor_desc *heatmap,
                                  const void *heatmap_data,
                                  const yew_x86_heatmap2coord_param *p,
                                  const yew_x86_tensor_desc *output, void *out_data);

/* Warps and sampling. The warps read every tensor with the image's W, H and N (flows with 2
 * channels); their layer checks the shapes beforehand. */

int yew_x86_backward_warp_forward(const void *ctx, const yew_x86_tensor_desc *image,
                                  const void *image_data, const void *flow, void *out);
/* workspace: 2 x the image's element count floats. */
int yew_x86_forward_warp_forward(const void *ctx, const yew_x86_tensor_desc *image,
                                 const void *image0, const void *flow0, const void *image1,
                                 const void *flow1, void *out0, void *out1, void *workspace);

int yew_x86_bilinear_sample_output_shape(const yew_x86_tensor_desc *grid,
                                         const yew_x86_tensor_desc *image, int64_t *out_ndims,
                                         int64_t *out_dims);
int yew_x86_bilinear_sample_check(const yew_x86_tensor_desc *grid,
                                  const yew_x86_tensor_desc *image,
                                  const yew_x86_tensor_desc *output);
int yew_x86_bilinear_sample_check_args(const void *ctx, const yew_x86_tensor_desc *grid,
                                       const yew_x86_tensor_desc *image,
                                       const yew_x86_tensor_desc *output);
/* Grid channel 0 is the normalised row, channel 1 the column. 7 for a grid that is not
 * (W, H, 2, N) of the image or an output of another shape. */
int yew_x86_bilinear_sample_forward(const void *ctx, const yew_x86_tensor_desc *grid,
                                    const void *grid_data, const yew_x86_tensor_desc *image,
                                    const void *image_data, const yew_x86_tensor_desc *output,
                                    void *out_data);

/* BilateralSliceApply and AdaptiveBilateralSliceApply (records, checks and shapes) */

typedef struct yew_x86_bilateral_slice_apply_param {
  uint64_t coefficient_count;
  int32_t reserved_i;
  float reserved_f0;
  float reserved_f1;
  uint64_t reserved_u0;
  uint64_t reserved_u1;
  uint64_t reserved_u2;
  uint8_t has_offset;
} yew_x86_bilateral_slice_apply_param;

int yew_x86_bilateral_slice_apply_param_create(yew_x86_bilateral_slice_apply_param **out);
int yew_x86_bilateral_slice_apply_param_destroy(yew_x86_bilateral_slice_apply_param *p);
int yew_x86_bilateral_slice_apply_param_set(yew_x86_bilateral_slice_apply_param *p,
                                            const yew_x86_tensor_desc *input,
                                            uint64_t coefficient_len, bool has_offset);
/* Sets the record's first seven fields. */
int yew_x86_bilateral_slice_apply_param_set_all(yew_x86_bilateral_slice_apply_param *p,
                                                uint64_t coefficient_count, int32_t reserved_i,
                                                float reserved_f0, float reserved_f1,
                                                uint64_t reserved_u0, uint64_t reserved_u1,
                                                uint64_t reserved_u2);
int yew_x86_bilateral_slice_apply_output_shape(const yew_x86_bilateral_slice_apply_param *p,
                                               const yew_x86_tensor_desc *guide,
                                               const yew_x86_tensor_desc *input,
                                               int64_t *out_ndims, int64_t *out_dims);
int yew_x86_bilateral_slice_apply_check(const yew_x86_bilateral_slice_apply_param *p,
                                        const yew_x86_tensor_desc *guide,
                                        const yew_x86_tensor_desc *grid,
                                        const yew_x86_tensor_desc *input,
                                        const yew_x86_tensor_desc *output);
/* The coefficient-output forms: output channels are the record's coefficient_count. */
int yew_x86_bilateral_slice_apply_coeff_output_shape(const yew_x86_bilateral_slice_apply_param *p,
                                                     const yew_x86_tensor_desc *input,
                                                     int64_t *out_ndims, int64_t *out_dims);
int yew_x86_bilateral_slice_apply_coeff_check(const yew_x86_bilateral_slice_apply_param *p,
                                              const yew_x86_tensor_desc *input,
                                              const yew_x86_tensor_desc *grid,
                                              const yew_x86_tensor_desc *output);

typedef struct yew_x86_absa_param {
  int32_t depth_d;
} yew_x86_absa_param;

int yew_x86_absa_param_create(yew_x86_absa_param **out);
int yew_x86_absa_param_destroy(yew_x86_absa_param *p);
int yew_x86_absa_param_set(yew_x86_absa_param *p, int32_t depth_d);
int yew_x86_absa_param_get(const yew_x86_absa_param *p, int32_t *depth_d);
int yew_x86_absa_param_copy(const yew_x86_absa_param *src, yew_x86_absa_param *dst);
int yew_x86_absa_output_shape(const yew_x86_tensor_desc *bottom0,
                              const yew_x86_tensor_desc *bottom4, int64_t *out_ndims,
                              int64_t *out_dims);
int yew_x86_absa_check(const yew_x86_tensor_desc *bottom0, const yew_x86_tensor_desc *bottom4,
                       const yew_x86_tensor_desc *output);

#ifdef __cplusplus
}
#endif

#endif
