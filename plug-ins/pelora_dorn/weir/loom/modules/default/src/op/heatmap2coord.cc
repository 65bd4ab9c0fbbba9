// heatmap2coord (0x116): for every image and keypoint map of [N, K, H, W], the position of the
// first maximum (row-major), optionally moved a quarter pixel towards its larger neighbour on
// each axis, scaled to coord_w x coord_h, with the maximum: (x, y, value) triples.
#include "image_sampling.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_heatmap2coord_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_heatmap2coord_t>();
}

bool op_heatmap2coord_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_heatmap2coord_t*)op)->coord_h));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_heatmap2coord_t*)op)->coord_w));
  LOOM_CHECK(op_setting_single_get(op, 3, 15, &((op_heatmap2coord_t*)op)->reposition));
  return true;
}

void op_heatmap2coord_destroy(op_t *) {}

void op_heatmap2coord_free(op_t *op) { std::free(op); }

namespace {

struct heatmap_sizes {
  uint64_t maps, H, W, in, out;
};

// The output holds a triple per map whatever axes the shape check gave it.
bool sizes(const op_t *op, heatmap_sizes *z) {
  if (op->input_size != 1 || op->output_size != 1 || !op->input_tensors[0]) return false;
  const shape_t &s = op->input_tensors[0]->shape;
  uint64_t n;
  if (s.dim_size != 4 || !default_count(&op->output_tensors[0].shape, &n)) return false;
  z->H = s.dim[2], z->W = s.dim[3];
  return default_product(&z->maps, {s.dim[0], s.dim[1]}) &&
         default_product(&z->in, {z->maps, z->H, z->W}) &&
         default_product(&z->out, {z->maps, 3}) && n == z->out;
}

// -0.25, 0 or 0.25: towards the larger of the two neighbours.
float towards(float before, float after) {
  if (before > after) return -0.25f;
  return after > before ? 0.25f : 0.0f;
}

}  // namespace

bool op_heatmap2coord_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  heatmap_sizes z;
  LOOM_CHECK(sizes(op, &z));
  op->forward = op_heatmap2coord_forward;
  return true;
}

bool op_heatmap2coord_forward(op_t *op) {
  const op_heatmap2coord_t *h = (const op_heatmap2coord_t *)op;
  heatmap_sizes z;
  LOOM_CHECK(sizes(op, &z));
  if (z.out == 0) return true;
  const float *x = z.in ? default_floats(op->input_tensors[0], z.in) : nullptr;
  float *y = default_floats(&op->output_tensors[0], z.out);
  LOOM_CHECK(y && (x || z.in == 0));
  for (uint64_t m = 0; m < z.maps; ++m) {
    const float *map = z.in ? x + m * z.H * z.W : nullptr;
    float best = -1e9f;
    uint64_t r = 0, c = 0;
    for (uint64_t i = 0; i < z.H; ++i)
      for (uint64_t j = 0; j < z.W; ++j)
        if (map[i * z.W + j] > best) {
          best = map[i * z.W + j];
          r = i;
          c = j;
        }
    float py = float(r), px = float(c);
    if (h->reposition) {
      if (r > 0 && r + 1 < z.H) py += towards(map[(r - 1) * z.W + c], map[(r + 1) * z.W + c]);
      if (c > 0 && c + 1 < z.W) px += towards(map[r * z.W + c - 1], map[r * z.W + c + 1]);
    }
    y[3 * m] = float((double(px) + 0.5) * double(h->coord_w) / double(z.W));
    y[3 * m + 1] = float((double(py) + 0.5) * double(h->coord_h) / double(z.H));
    y[3 * m + 2] = best;
  }
  return true;
}
