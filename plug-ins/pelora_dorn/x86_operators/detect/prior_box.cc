// PriorBox: per feature-map cell, the min square, the max square and one box per aspect ratio,
// normalised to the image, then the variance row. The record owns its two lists.
#include <cmath>
#include <cstring>
#include <vector>

#include "detect/detect_common.h"

namespace yew_x86_detect {
namespace {

// Boxes one cell gets from the record's lists: what forward writes, whatever num_priors says.
uint64_t boxesPerCell(const yew_x86_prior_box_param &p) {
  // The min square is written for every cell, so the count starts at 1. The conditions below must
  // stay identical to those in fill, because the forward relies on this count to know how much
  // fill will write.
  uint64_t n = 1;
  if (p.max_size > 0.0f && p.max_size > p.min_size) ++n;
  // Starts at 1 because entry 0 is the ratio 1.0 that the setter puts first, and the min square
  // already stands for it.
  for (uint64_t i = 1; i < p.aspect_ratio_count; ++i)
    if (!(std::fabs(p.aspect_ratios[i] - 1.0f) < 1e-6f)) ++n;
  return n;
}

// The output holds two runs of row values: all the boxes, cell by cell with w fastest, and then
// the variances. Wf and Hf are the feature-map extents, Wi and Hi those of the image.
template <class T>
void fill(const yew_x86_prior_box_param &p, int64_t Wf, int64_t Hf, int64_t Wi, int64_t Hi,
          int64_t row, T *out) {
  // Image pixels covered by one cell. With Wi = 300 and Wf = 3 the step is 100, so the centres of
  // the first row fall at x = 50, 150 and 250.
  const float step_w = float(Wi) / float(Wf), step_h = float(Hi) / float(Hf);
  const double wi = double(Wi), hi = double(Hi);
  // The float output rounds every value once; the double output keeps them as formed.
  auto put = [](T *at, double v) { *at = T(sizeof(T) == 4 ? double(float(v)) : v); };
  // Takes a centre and half extents in pixels and writes the four corners as fractions of the
  // image. The cursor is passed by reference, so each call moves it on by four values.
  auto box = [&](T *&at, float cx, float cy, double a, double b) {
    put(at++, (cx - a) / wi);
    put(at++, (cy - b) / hi);
    put(at++, (cx + a) / wi);
    put(at++, (cy + b) / hi);
  };
  T *at = out;
  for (int64_t h = 0; h < Hf; ++h)
    for (int64_t w = 0; w < Wf; ++w) {
      const float cy = float((double(h) + 0.5) * step_h), cx = float((double(w) + 0.5) * step_w);
      const double s = double(p.min_size) * 0.5;
      box(at, cx, cy, s, s);
      if (p.max_size > 0.0f && p.max_size > p.min_size) {
        // The second square has the geometric mean of the two sizes as its side: 4 and 9 give 6,
        // so m is 3.
        const double m = double(sqrtf(p.min_size * p.max_size)) * 0.5;
        box(at, cx, cy, m, m);
      }
      for (uint64_t i = 1; i < p.aspect_ratio_count; ++i) {
        const float ar = p.aspect_ratios[i];
        // Skips a ratio of 1 under the same test as boxesPerCell; if the two differed, the boxes
        // written would no longer match the row length.
        if (std::fabs(ar - 1.0f) < 1e-6f) continue;
        const float r = sqrtf(ar);
        // The height follows max_size, as the models trained with this operator expect.
        box(at, cx, cy, double(p.min_size * r) * 0.5, double(p.max_size / r) * 0.5);
      }
    }
  // Clipping covers the first run only and happens before the variances are written, so variances
  // above 1 are kept.
  if (p.clip)
    for (int64_t i = 0; i < row; ++i) {
      T v = out[i] < T(0) ? T(0) : out[i];
      out[i] = v <= T(1) ? v : T(1);  // a NaN becomes 1
    }
  T *var = out + row;
  if (p.variance_count == 1) {
    for (int64_t i = 0; i < row; ++i) var[i] = T(p.variances[0]);
  } else {
    // row is a multiple of 4, so i % 4 lines each variance up with the corner at the same place in
    // the first run.
    for (int64_t i = 0; i < row; ++i) var[i] = T(p.variances[i % 4]);
  }
}

}  // namespace
}  // namespace yew_x86_detect

using namespace yew_x86_detect;

extern "C" {

int yew_x86_prior_box_param_create(yew_x86_prior_box_param **out) { return createRecord(out); }

// The lists belong to the record and must be freed before it, as their pointers are lost with it.
// A null record counts as success.
int yew_x86_prior_box_param_destroy(yew_x86_prior_box_param *p) {
  if (!p) return kOk;
  free(p->aspect_ratios);
  free(p->variances);
  free(p);
  return kOk;
}

int yew_x86_prior_box_param_set(yew_x86_prior_box_param *p, float min_size, float max_size,
                                const float *ratios, uint64_t ratio_count, const float *variances,
                                uint64_t variance_count, bool flip, bool clip) {
  if (!p || (ratio_count && !ratios) || (variance_count && !variances)) return kBadArg;
  // Limits the request before any list is built: with flip the list grows to at most 2 * 2^24 + 1
  // entries.
  if (ratio_count > (uint64_t{1} << 24)) return kBadArg;
  // Everything is built and checked first so that a refused call leaves the record as it was:
  // a list replaced without its num_priors would make forward write past its output.
  std::vector<float> list{1.0f};
  // Each ratio is followed by its reciprocal when flip is set. Ratios {2, 3} become {1, 2, 0.5, 3,
  // 0.333}, and the getter depends on this order.
  for (uint64_t i = 0; i < ratio_count; ++i) {
    list.push_back(ratios[i]);
    if (flip) list.push_back(1.0f / ratios[i]);
  }
  // Compares every pair, the leading 1.0 included. A given ratio of 1 is therefore refused, and so
  // are 2 and 0.5 together with flip, since each is the other's reciprocal.
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j)
      if (std::fabs(double(list[i] - list[j])) < 1e-6) return kBadArg;
  std::vector<float> vars;
  // Either one variance serves all corners or there are four, one per corner; other counts from 2
  // up are refused. With none given, 0.1 is used.
  if (variance_count >= 2) {
    if (variance_count != 4) return kBadArg;
    vars.assign(variances, variances + 4);
  } else {
    vars.push_back(variance_count == 1 ? variances[0] : 0.1f);
  }
  for (float v : vars)
    if (v < 0.0f) return kBadArg;
  auto *ratio_block = static_cast<float *>(malloc(list.size() * sizeof(float)));
  auto *var_block = static_cast<float *>(malloc(vars.size() * sizeof(float)));
  // One of the two allocations may have succeeded, so both are released; free ignores a null
  // pointer.
  if (!ratio_block || !var_block) {
    free(ratio_block);
    free(var_block);
    return kNoMemory;
  }
  memcpy(ratio_block, list.data(), list.size() * sizeof(float));
  memcpy(var_block, vars.data(), vars.size() * sizeof(float));
  // The caller's values were copied above, so ratios and variances may point at the lists being
  // freed here.
  free(p->aspect_ratios);
  free(p->variances);
  p->min_size = min_size;
  p->max_size = max_size;
  p->flip = flip;
  p->clip = clip;
  p->aspect_ratios = ratio_block;
  p->aspect_ratio_count = list.size();
  // The leading 1.0 in the list stands for the min square, and a max size above the min adds one
  // more. Ratios {2, 3} with flip and a larger max give 5 + 1 = 6.
  p->num_priors = list.size() + (max_size > 0.0f && min_size < max_size ? 1 : 0);
  p->variances = var_block;
  p->variance_count = vars.size();
  return kOk;
}

// Hands back the ratios as they were given to the setter, without the leading 1.0 and the
// reciprocals. A first call with null lists yields the counts needed to size them.
int yew_x86_prior_box_param_get(const yew_x86_prior_box_param *p, float *min_size,
                                float *max_size, float *ratios, uint64_t *ratio_count,
                                float *variances, uint64_t *variance_count, bool *flip,
                                bool *clip) {
  if (!p || (ratios && !ratio_count)) return kBadArg;
  if (min_size) *min_size = p->min_size;
  if (max_size) *max_size = p->max_size;
  const uint64_t n = p->aspect_ratio_count ? p->aspect_ratio_count - 1 : 0;
  const uint64_t given = p->flip ? n / 2 : n;
  if (ratio_count) *ratio_count = given;
  // With flip the given ratios sit at 1, 3, 5 and so on, with their reciprocals in between;
  // without it they are simply consecutive from 1.
  if (ratios)
    for (uint64_t i = 0; i < given; ++i) ratios[i] = p->aspect_ratios[1 + (p->flip ? 2 * i : i)];
  if (variance_count) *variance_count = p->variance_count;
  if (variances && p->variances)
    memcpy(variances, p->variances, p->variance_count * sizeof(float));
  if (flip) *flip = p->flip != 0;
  if (clip) *clip = p->clip != 0;
  return kOk;
}

// A deep copy: dst ends up with lists of its own, so both records can be destroyed. Copying a
// record onto itself returns early.
int yew_x86_prior_box_param_copy(const yew_x86_prior_box_param *src,
                                 yew_x86_prior_box_param *dst) {
  if (!src || !dst) return kBadArg;
  if (src == dst) return kOk;
  // Keeps the existing block when the count is unchanged. Otherwise the new block is obtained
  // before the old one is freed, so a failed allocation leaves the old list in place.
  auto copyList = [](float **to, uint64_t to_count, const float *from, uint64_t count) {
    if (to_count != count || !*to) {
      float *block = count ? static_cast<float *>(malloc(count * sizeof(float))) : nullptr;
      if (count && !block) return false;
      free(*to);
      *to = block;
    }
    if (count) memcpy(*to, from, count * sizeof(float));
    return true;
  };
  if (!copyList(&dst->aspect_ratios, dst->aspect_ratio_count, src->aspect_ratios,
                src->aspect_ratio_count))
    return kNoMemory;
  // Updated straight after its list, so that pointer and count still agree if copying the
  // variances fails.
  dst->aspect_ratio_count = src->aspect_ratio_count;
  if (!copyList(&dst->variances, dst->variance_count, src->variances, src->variance_count))
    return kNoMemory;
  dst->variance_count = src->variance_count;
  dst->min_size = src->min_size;
  dst->max_size = src->max_size;
  dst->num_priors = src->num_priors;
  dst->flip = src->flip;
  dst->clip = src->clip;
  return kOk;
}

// The first extent counts the box values: a 3 x 2 feature map with 6 priors per cell gives 3 * 2 *
// 6 * 4 = 144. The second is 2, for boxes and variances.
int yew_x86_prior_box_output_shape(const yew_x86_prior_box_param *p,
                                   const yew_x86_tensor_desc *feature,
                                   const yew_x86_tensor_desc *image, int64_t *out_ndims,
                                   int64_t *out_dims) {
  if (!p || !feature || !image) return kBadArg;
  if (out_ndims) *out_ndims = 3;
  if (out_dims) {
    out_dims[0] = feature->dims[0] * feature->dims[1] * int64_t(p->num_priors) * 4;
    out_dims[1] = 2;
    out_dims[2] = 1;
  }
  return kOk;
}

int yew_x86_prior_box_check(const yew_x86_prior_box_param *p, const yew_x86_tensor_desc *feature,
                            const yew_x86_tensor_desc *image, const yew_x86_tensor_desc *output) {
  if (!p || !feature || !image || !output) return kBadArg;
  if (!(p->min_size > 0.0f)) return kBadArg;
  if (!p->aspect_ratios || !p->aspect_ratio_count || !p->num_priors || !p->variances ||
      !p->variance_count || p->num_priors > (uint64_t{1} << 26))
    return kBadArg;
  if (!isReal(feature->data_type) || image->data_type != feature->data_type ||
      output->data_type != feature->data_type)
    return kBadArg;
  // The extents are bounded before the product of the two feature extents below, which is formed
  // outside the overflow test.
  for (const yew_x86_tensor_desc *d : {feature, image})
    if (d->dims[0] < 0 || d->dims[0] > kMaxExtent || d->dims[1] < 0 || d->dims[1] > kMaxExtent)
      return kBadArg;
  int64_t row;
  if (__builtin_mul_overflow(feature->dims[0] * feature->dims[1], int64_t(p->num_priors) * 4,
                             &row))
    return kBadArg;
  if (output->dims[2] != 1 || output->dims[1] != 2 || output->dims[0] != row) return kBadArg;
  return kOk;
}

int yew_x86_prior_box_check_args(const void *ctx, const yew_x86_prior_box_param *p,
                                 const yew_x86_tensor_desc *feature,
                                 const yew_x86_tensor_desc *image,
                                 const yew_x86_tensor_desc *output) {
  return ctx && p && feature && image && output ? kOk : kBadArg;
}

// Only the shapes of the feature map and the image matter here; the unnamed pointers are not read.
int yew_x86_prior_box_forward(const void *, const yew_x86_prior_box_param *p, const void *,
                              const yew_x86_tensor_desc *feature,
                              const yew_x86_tensor_desc *image, const void *,
                              const yew_x86_tensor_desc *output, void *out_data) {
  if (!p || !feature || !image || !output || !out_data) return kBadArg;
  if (!isReal(output->data_type)) return kNotApplicable;
  // The output must hold what the lists really produce (2 rows of cells x boxes x 4 values).
  if (yew_x86_prior_box_check(p, feature, image, output) != kOk ||
      boxesPerCell(*p) != p->num_priors || (p->variance_count != 1 && p->variance_count != 4))
    return kBadArg;
  const int64_t Wf = feature->dims[0], Hf = feature->dims[1];
  const int64_t Wi = image->dims[0], Hi = image->dims[1];
  if (output->data_type == kFloat32)
    fill(*p, Wf, Hf, Wi, Hi, output->dims[0], static_cast<float *>(out_data));
  else
    fill(*p, Wf, Hf, Wi, Hi, output->dims[0], static_cast<double *>(out_data));
  return kOk;
}

/* RpnProposal */

int yew_x86_rpn_proposal_param_create(yew_x86_rpn_proposal_param **out) {
  return createRecord(out);
}

// Unlike the prior-box record, a null pointer is reported as kBadArg here.
int yew_x86_rpn_proposal_param_destroy(yew_x86_rpn_proposal_param *p) {
  if (!p) return kBadArg;
  free(p);
  return kOk;
}

int yew_x86_rpn_proposal_param_set(yew_x86_rpn_proposal_param *p, int32_t pre_nms_top_n,
                                   int32_t post_nms_top_n, float min_size, float nms_thresh) {
  if (!p) return kBadArg;
  *p = {pre_nms_top_n, post_nms_top_n, min_size, nms_thresh};
  return kOk;
}

// Scores, deltas and proposals must share one element type, while image_info may have another as
// long as it is a real one. The extents are not compared.
int yew_x86_rpn_proposal_check(const yew_x86_rpn_proposal_param *p,
                               const yew_x86_tensor_desc *scores,
                               const yew_x86_tensor_desc *deltas,
                               const yew_x86_tensor_desc *image_info,
                               const yew_x86_tensor_desc *proposals) {
  if (!p || !scores || !deltas || !image_info || !proposals) return kBadArg;
  if (!isReal(scores->data_type) || !isReal(deltas->data_type) || !isReal(image_info->data_type))
    return kBadArg;
  if (proposals->data_type != scores->data_type || proposals->data_type != deltas->data_type)
    return kBadArg;
  if (scores->ndims != 4 || deltas->ndims != 4 || proposals->ndims != 4) return kBadArg;
  return kOk;
}

// Both shapes are written together or not at all, so passing only one of the two arrays leaves it
// untouched. Three ratios and four scales give {4, 12, 1, 1} for the anchors.
int yew_x86_rpn_proposal_output_shape(const yew_x86_tensor_desc *scores,
                                      const yew_x86_rpn_proposal_param *p, int64_t ratio_count,
                                      int64_t scale_count, int64_t *out_ndims,
                                      int64_t *proposal_dims, int64_t *anchor_dims) {
  if (!p || !scores || scores->ndims != 4) return kBadArg;
  if (out_ndims) *out_ndims = 4;
  if (proposal_dims && anchor_dims) {
    const int64_t proposal[4] = {1, 1, 6, p->post_nms_top_n};
    const int64_t anchor[4] = {4, ratio_count * scale_count, 1, 1};
    memcpy(proposal_dims, proposal, sizeof(proposal));
    memcpy(anchor_dims, anchor, sizeof(anchor));
  }
  return kOk;
}

}  // extern "C"
