// The region-of-interest pooling operators of the default module and what they share.
//
// Input 0 is a feature map indexed N, C, H, W; input 1 holds R rows of K >= 5 floats (batch
// index, x1, y1, x2, y2; the rest of a row is not read). Each operator writes one grid of values
// per ROI and output channel, ROI by ROI, then channel, bin row and bin column. A batch index
// comes from tensor data, so every forward checks all of them before it writes anything.
#pragma once

#include <cstdint>

#include "default_module.h"
#include "op_common.h"

#define DEFAULT_ROI_OPS(X) \
  X(roipooling) X(roialignpooling) X(podroialignpooling) X(psroipooling) X(psroialignpooling) \
  X(psroimaskpooling)

DEFAULT_ROI_OPS(DEFAULT_DECLARE_OP)

typedef struct op_roipooling_t {
  op_t head;
  float spatial_scale;
  uint32_t pooled_height, pooled_width;
} op_roipooling_t;

typedef struct op_roialignpooling_t {
  op_t head;
  float spatial_scale;
  uint32_t pooled_height, pooled_width, sample_num;
} op_roialignpooling_t;

typedef struct op_podroialignpooling_t {
  op_t head;
  float spatial_scale;
  uint32_t pooled_height, pooled_width, sample_num;
} op_podroialignpooling_t;

typedef struct op_psroipooling_t {
  op_t head;
  float spatial_scale;
  uint32_t output_dim, group_size, sample_num;  // sample_num is read and not used
} op_psroipooling_t;

typedef struct op_psroialignpooling_t {
  op_t head;
  float spatial_scale;
  uint32_t output_dim, group_size, sample_num;  // sample_num is read and not used
} op_psroialignpooling_t;

typedef struct op_psroimaskpooling_t {
  op_t head;
  float spatial_scale, roi_scale, bin_scale;
  uint32_t group_size, output_dim;
} op_psroimaskpooling_t;

bool op_roipooling_forward(op_t *op);
bool op_roialignpooling_forward(op_t *op);
bool op_podroialignpooling_forward(op_t *op);
bool op_psroipooling_forward(op_t *op);
bool op_psroialignpooling_forward(op_t *op);
bool op_psroimaskpooling_forward(op_t *op);

// The output grid of an operator. Position-sensitive operators read out_c x h x w input
// channels; the others read every input channel and write as many.
struct roi_grid {
  bool position_sensitive;
  uint64_t out_c, h, w;  // out_c is ignored unless position-sensitive
};

// A forward's view of its tensors: input 0 as N x C x H x W, R ROIs K floats apart, and the
// output of R x out_c x h x w values.
struct roi_view {
  uint64_t N, C, H, W, R, K, out_c, h, w;
  const float *x, *rois;
  float *y;
};

// Input 1 is [R, K] with K >= 5, so that the five values of every row lie inside it.
bool roi_rows_complete(const op_t *op);
// Input 0 has as many channels (axis 1) as the grid reads.
bool roi_channels_inside(const op_t *op, const roi_grid &g);
// The shapes fit what the forwards index: input 0 has 4 axes, input 1 is [R, K >= 5], the
// channels read lie inside input 0, the output holds exactly R x out_c x h x w elements and every
// extent the loops use fits 32 bits. Fills v but its data pointers.
bool roi_shapes(const op_t *op, const roi_grid &g, roi_view *v);
// The data pointers of v, each over storage for its whole count.
bool roi_data(op_t *op, roi_view *v);
// Every ROI's batch index, truncated to a whole number, lies in 0 ... N - 1 (NaN never does).
bool roi_batches_in_range(const roi_view &v);
// The first float of ROI r's image.
inline const float *roi_image(const roi_view &v, uint64_t r) {
  return v.x + uint64_t(v.rois[r * v.K]) * v.C * v.H * v.W;
}

// A whole-number float as a 32-bit integer; outside that range (or NaN) the most negative one.
int32_t roi_int(float v);
int32_t roi_int(double v);

// roialignpooling (plus_one: the ROI's right and bottom edges are inclusive) and
// podroialignpooling: the mean of the counting bilinear samples of each bin.
void roi_align_run(const roi_view &v, float spatial_scale, uint32_t sample_num, bool plus_one);

// Where a position-sensitive ROI's bins lie: the start, the bin size, and how far every bin
// reaches beyond its own edges on each side.
struct psroi_geometry {
  float start_w, start_h, bin_w, bin_h, dw, dh;
};
// The average of each bin's window from input channel (o G + ph) G + pw, the bins placed by
// geometry(roi, settings) for every ROI.
void psroi_average_run(const roi_view &v, psroi_geometry (*geometry)(const float *roi,
                                                                     const void *settings),
                       const void *settings);
// psroipooling and psroialignpooling, which compute the same: the ROI's corners rounded first,
// then scaled.
void psroi_plain_run(const roi_view &v, float spatial_scale, uint32_t group_size);

// The table functions and the forward of ROI operator `name`, expanded in its own source so that
// every check names that file. The source defines before it:
//   roi_grid name##_grid(const op_name_t *)            its output grid
//   void name##_run(const roi_view &, const op_name_t *) the pooling itself
#define DEFAULT_ROI_OP(name)                                                         \
  op_t *op_##name##_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {          \
    return default_record_new<op_##name##_t>();                                      \
  }                                                                                  \
  void op_##name##_destroy(op_t *) {}                                                \
  void op_##name##_free(op_t *op) { std::free(op); }                                 \
  bool op_##name##_prepare(op_t *op) {                                               \
    const op_##name##_t *p = (const op_##name##_t *)op;                              \
    DEFAULT_PREPARE_FLOAT32(op);                                                     \
    LOOM_CHECK(roi_rows_complete(op));                                               \
    LOOM_CHECK(roi_channels_inside(op, name##_grid(p)));                             \
    roi_view v;                                                                      \
    LOOM_CHECK(roi_shapes(op, name##_grid(p), &v));                                  \
    op->forward = op_##name##_forward;                                               \
    return true;                                                                     \
  }                                                                                  \
  bool op_##name##_forward(op_t *op) {                                               \
    const op_##name##_t *p = (const op_##name##_t *)op;                              \
    roi_view v;                                                                      \
    LOOM_CHECK(roi_shapes(op, name##_grid(p), &v));                                  \
    LOOM_CHECK(roi_data(op, &v));                                                    \
    LOOM_CHECK(roi_batches_in_range(v));                                             \
    name##_run(v, p);                                                                \
    return true;                                                                     \
  }

// The two align forms: settings 1 to 4 into the record, the pooled grid, roi_align_run.
#define DEFAULT_ROI_ALIGN_OP(name, plus_one)                                                     \
  bool op_##name##_config(op_t *op) {                                                           \
    LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_##name##_t*)op)->spatial_scale));         \
    LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_##name##_t*)op)->pooled_height));          \
    LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_##name##_t*)op)->pooled_width));           \
    LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_##name##_t*)op)->sample_num));             \
    return true;                                                                                \
  }                                                                                             \
  namespace {                                                                                   \
  roi_grid name##_grid(const op_##name##_t *p) {                                                \
    return {false, 0, p->pooled_height, p->pooled_width};                                       \
  }                                                                                             \
  void name##_run(const roi_view &v, const op_##name##_t *p) {                                  \
    roi_align_run(v, p->spatial_scale, p->sample_num, plus_one);                                \
  }                                                                                             \
  }                                                                                             \
  DEFAULT_ROI_OP(name)

// psroipooling and psroialignpooling: settings 1 to 4 into the record (sample_num unused), the
// group's grid, psroi_plain_run.
#define DEFAULT_PSROI_PLAIN_OP(name)                                                             \
  bool op_##name##_config(op_t *op) {                                                           \
    LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_##name##_t*)op)->spatial_scale));         \
    LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_##name##_t*)op)->output_dim));             \
    LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_##name##_t*)op)->group_size));             \
    LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_##name##_t*)op)->sample_num));             \
    return true;                                                                                \
  }                                                                                             \
  namespace {                                                                                   \
  roi_grid name##_grid(const op_##name##_t *p) {                                                \
    return {true, p->output_dim, p->group_size, p->group_size};                                 \
  }                                                                                             \
  void name##_run(const roi_view &v, const op_##name##_t *p) {                                  \
    psroi_plain_run(v, p->spatial_scale, p->group_size);                                        \
  }                                                                                             \
  }                                                                                             \
  DEFAULT_ROI_OP(name)
