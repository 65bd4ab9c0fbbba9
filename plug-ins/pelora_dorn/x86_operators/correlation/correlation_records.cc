// Records, shapes and checks of the Correlation and BTCostVolume families (no forward on x86).
#include "matrix/matrix_common.h"

using yew_x86::ops::allGiven;
using yew_x86::ops::kBadArgument;
using yew_x86::ops::kOk;
using yew_x86::ops::put;

namespace {

// The list is scanned in order, so an empty list matches nothing and repeated entries do no harm.
bool typeIn(int t, std::initializer_list<int> types) {
  for (int u : types)
    if (t == u) return true;
  return false;
}

// Width and height of the displacement correlation, both at least 1; false otherwise.
bool correlationSize(const yew_x86_correlation_param *p, const yew_x86_tensor_desc *x, int64_t *w,
                     int64_t *h, int64_t *c) {
  // Capping the unsigned parameters at 2^30 keeps the casts and sums below within int64_t. Even at
  // the cap, side is at most 2^31 + 1 and its square still fits. stride_2 needs no cap because it
  // is only a divisor, in unsigned arithmetic.
  const uint64_t lim = 1u << 30;
  if (p->stride_1 == 0 || p->stride_2 == 0 || p->kernel_size == 0 || p->pad > lim ||
      p->kernel_size > lim || p->max_displacement > lim || p->stride_1 > lim ||
      x->dims[0] > int64_t{lim} || x->dims[1] > int64_t{lim})
    return false;
  // Kernel radius, rounded down: 3 gives 1, and so does 4. A kernel_size of 0 has already been
  // refused.
  const int64_t r = (static_cast<int64_t>(p->kernel_size) - 1) / 2;
  // Padding adds to both sides, while the kernel radius and the largest displacement take away
  // from both, so border may be negative. With pad 3, kernel 3 and displacement 4 it is 2 * (3 - 1
  // - 4) = -4.
  const int64_t border =
      2 * (static_cast<int64_t>(p->pad) - r - static_cast<int64_t>(p->max_displacement));
  const int64_t s1 = static_cast<int64_t>(p->stride_1);
  const int64_t nw = x->dims[0] + border, nh = x->dims[1] + border;
  // Tested before the division: from 1 upwards the rounded-up quotient is at least 1 for any
  // stride. With border -4, a 64 x 48 input leaves 60 x 44, and stride_1 = 2 turns that into 30 x
  // 22.
  if (nw < 1 || nh < 1) return false;
  *w = (nw + s1 - 1) / s1;
  *h = (nh + s1 - 1) / s1;
  // Displacements run in steps of stride_2 on both sides of zero, and zero itself counts once.
  // Displacement 4 with stride_2 = 2 gives 2 * 2 + 1 = 5 per axis, hence 25 channels.
  const int64_t side = 2 * static_cast<int64_t>(p->max_displacement / p->stride_2) + 1;
  *c = side * side;
  return true;
}

}  // namespace

extern "C" {

int yew_x86_correlation_param_create(yew_x86_correlation_param **out) {
  const int st = yew_x86::ops::createRecord(out);
  // Same field order as in the setter: no padding, kernel and strides 1, displacement 1, type 0.
  if (st == kOk) **out = {0, 1, 1, 1, 1, 0};
  return st;
}

int yew_x86_correlation_param_destroy(yew_x86_correlation_param *p) {
  return yew_x86::ops::destroyRecord(p);
}

int yew_x86_correlation_param_set(yew_x86_correlation_param *p, uint64_t pad, uint64_t kernel_size,
                                  uint64_t stride_1, uint64_t stride_2, uint64_t max_displacement,
                                  int32_t correlation_type) {
  // Values are stored as given; the shape and check functions below do the range tests.
  if (!p) return kBadArgument;
  *p = {pad, kernel_size, stride_1, stride_2, max_displacement, correlation_type};
  return kOk;
}

int yew_x86_correlation_param_get(const yew_x86_correlation_param *p, uint64_t *pad,
                                  uint64_t *kernel_size, uint64_t *stride_1, uint64_t *stride_2,
                                  uint64_t *max_displacement, int32_t *correlation_type) {
  if (!p) return kBadArgument;
  put(pad, p->pad);
  put(kernel_size, p->kernel_size);
  put(stride_1, p->stride_1);
  put(stride_2, p->stride_2);
  put(max_displacement, p->max_displacement);
  put(correlation_type, p->correlation_type);
  return kOk;
}

int yew_x86_correlation_param_copy(const yew_x86_correlation_param *src,
                                   yew_x86_correlation_param *dst) {
  return yew_x86::ops::copyRecord(src, dst);
}

int yew_x86_correlation_output_shape(const yew_x86_correlation_param *p,
                                     const yew_x86_tensor_desc *x, int *ndims, uint64_t dims[4]) {
  if (!p || !x || x->ndims != 4) return kBadArgument;
  if (ndims) *ndims = 4;
  // A caller that wants only the rank gets it here, without the parameters being tested.
  if (!dims) return kOk;
  int64_t w, h, c;
  // Results go through locals, so dims stays untouched when the size is refused.
  if (!correlationSize(p, x, &w, &h, &c)) return kBadArgument;
  dims[0] = static_cast<uint64_t>(w);
  dims[1] = static_cast<uint64_t>(h);
  dims[2] = static_cast<uint64_t>(c);
  dims[3] = static_cast<uint64_t>(x->dims[3]);
  return kOk;
}

int yew_x86_correlation_check(const yew_x86_correlation_param *p, const yew_x86_tensor_desc *x,
                              const yew_x86_tensor_desc *y) {
  if (!allGiven(p, x, y)) return kBadArgument;
  if (p->correlation_type != 0 && p->correlation_type != 1) return kBadArgument;
  // Half, single and double precision codes; input and output must agree.
  if (!typeIn(x->data_type, {91, 101, 111}) || x->data_type != y->data_type) return kBadArgument;
  if (x->ndims != 4 || y->ndims != 4 || y->dims[3] != x->dims[3]) return kBadArgument;
  // Stricter than the shape function, which accepts a displacement of 0 (one channel) and even
  // kernels.
  if (p->max_displacement == 0 || p->kernel_size % 2 != 1) return kBadArgument;
  int64_t w, h, c;
  // The size is computed only to prove that one exists; w, h and c are then dropped, and y needs
  // just a positive width and height.
  if (!correlationSize(p, x, &w, &h, &c) || y->dims[0] < 1 || y->dims[1] < 1) return kBadArgument;
  return kOk;
}

int yew_x86_bt_cost_volume_param_create(yew_x86_bt_cost_volume_param **out) {
  const int st = yew_x86::ops::createRecord(out);
  // The weights 1.0 and 0.0 match the table row for cost domain type 0 in the setter.
  if (st == kOk) **out = {0, 0, 1, 1, 0, 1.0f, 0.0f, 0};
  return st;
}

int yew_x86_bt_cost_volume_param_destroy(yew_x86_bt_cost_volume_param *p) {
  return yew_x86::ops::destroyRecord(p);
}

int yew_x86_bt_cost_volume_param_set(yew_x86_bt_cost_volume_param *p, int32_t min_disparity,
                                     int32_t disparity_num, int32_t step_w, int32_t step_h,
                                     int32_t step_mode, int32_t cost_domain_type) {
  if (!p) return kBadArgument;
  p->min_disparity = min_disparity;
  p->disparity_num = disparity_num;
  p->step_w = step_w;
  p->step_h = step_h;
  p->step_mode = step_mode;
  p->cost_domain_type = cost_domain_type;
  // One row per cost domain type: the Sobel weight, then the image weight.
  static const float kWeights[3][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.25f}};
  // The type indexes the table, so this test must come before the lookup. On refusal the weights
  // keep their old values, though the fields above are already stored.
  if (cost_domain_type < 0 || cost_domain_type > 2) return kBadArgument;
  p->sobel_weight = kWeights[cost_domain_type][0];
  p->image_weight = kWeights[cost_domain_type][1];
  return kOk;
}

int yew_x86_bt_cost_volume_param_get(const yew_x86_bt_cost_volume_param *p, int32_t *min_disparity,
                                     int32_t *disparity_num, int32_t *step_w, int32_t *step_h,
                                     int32_t *step_mode, int32_t *cost_domain_type) {
  // The two weights are not handed back; the setter derives them from cost_domain_type.
  if (!p) return kBadArgument;
  put(min_disparity, p->min_disparity);
  put(disparity_num, p->disparity_num);
  put(step_w, p->step_w);
  put(step_h, p->step_h);
  put(step_mode, p->step_mode);
  put(cost_domain_type, p->cost_domain_type);
  return kOk;
}

int yew_x86_bt_cost_volume_output_shape(const yew_x86_bt_cost_volume_param *p,
                                        const yew_x86_tensor_desc *x, int *ndims,
                                        uint64_t dims[4]) {
  if (!p || !x || x->ndims != 4) return kBadArgument;
  // Both steps are divisors below.
  if (p->step_w <= 0 || p->step_h <= 0) return kBadArgument;
  if (ndims) *ndims = 4;
  if (dims) {
    // Rounds up, so a partial last step still yields a column: width 10 with step 4 gives 13 / 4 =
    // 3.
    dims[0] = static_cast<uint64_t>((x->dims[0] + p->step_w - 1) / p->step_w);
    dims[1] = static_cast<uint64_t>((x->dims[1] + p->step_h - 1) / p->step_h);
    // The channel extent is the number of disparities, whatever the input's channel count.
    dims[2] = static_cast<uint64_t>(static_cast<int64_t>(p->disparity_num));
    dims[3] = static_cast<uint64_t>(x->dims[3]);
  }
  return kOk;
}

int yew_x86_bt_cost_volume_check(const yew_x86_bt_cost_volume_param *p,
                                 const yew_x86_tensor_desc *x, const yew_x86_tensor_desc *y) {
  if (!allGiven(p, x, y)) return kBadArgument;
  if (!typeIn(x->data_type, {91, 101, 111}) || x->ndims != 4 || y->ndims != 4) return kBadArgument;
  // Batch sizes must match, and the input must have one or three channels.
  if (y->dims[3] != x->dims[3] || (x->dims[2] != 1 && x->dims[2] != 3)) return kBadArgument;
  return kOk;
}

}  // extern "C"
