// Random descriptors, records and network data (probabilities, indicators, regions, offsets,
// grids) through the checks and shape queries of the detection and sampling operators and, when
// they accept, through forward into buffers of exactly the sizes the descriptors give. Under the
// sanitizers a read or write past any of them, or a crash on a value, is a finding.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "yew_x86_detect.h"

namespace {

// Turns the fuzz input into the draws that build a case. One reader is passed by reference from
// the entry point through the chosen case into each tensor's fill, so every draw moves the same
// cursor and the meaning of a byte depends on all draws before it. Adding, removing or reordering
// a draw changes what existing inputs decode to.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // Past the end it yields 0 for ever, so any input, even an empty one, decodes to a complete
  // case.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // One byte is drawn, so hi has to lie in 0..255; -1 would divide by zero.
  int64_t small(int64_t hi) { return int64_t(byte()) % (hi + 1); }  // 0..hi
  // Mostly tame values, sometimes any bit pattern (NaN, infinities, huge).
  double value() {
    const uint8_t mode = byte();
    // Steps of 1/32 from -4 to 3.96875: byte 144 gives 0.5. Once the input has run out both bytes
    // are 0 and the value is -4.
    if (mode < 200) return double(int(byte()) - 128) / 32.0;
    // Whole numbers from -4 to 4, which make ties and exact boundaries common.
    if (mode < 230) return double(int(byte()) % 9) - 4.0;
    float f;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    memcpy(&f, &bits, 4);
    return double(f);
  }
  int type() {
    // Repeats are weights: 101 comes up three times in eight and 111 twice. Tensor::set stores
    // these two as float and double.
    static const int kTypes[] = {101, 101, 101, 111, 111, 91, 31, 7};
    return kTypes[byte() % 8];
  }

 private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
};

// A tensor: its descriptor and a block of exactly the bytes it spans.
struct Tensor {
  yew_x86_tensor_desc d{};
  void *data = nullptr;
  size_t count = 0;
  bool ok = false;
  // On any early return ok stays false, data null and count 0, so callers test ok before using the
  // block.
  Tensor(Bytes &in, int type, std::vector<int64_t> dims) {
    // The setter takes negative extents as they come; no buffer has such a shape.
    for (int64_t e : dims)
      if (e < 0) return;
    ok = yew_x86_tensor_desc_set_nd(type, int(dims.size()), dims.data(), &d) == 0;
    if (!ok) return;
    count = size_t(d.count);
    const size_t bytes = count * size_t(yew_x86_datatype_size(type));
    // malloc(0) may return null, so an empty tensor still gets one byte.
    data = malloc(bytes ? bytes : 1);
    // Outputs are filled from the input as well, so building any tensor moves the cursor by an
    // amount that depends on its count.
    for (size_t i = 0; i < count; ++i) set(i, in.value());
  }
  ~Tensor() { free(data); }
  // The destructor frees data, so a copy would free the same block twice.
  Tensor(const Tensor &) = delete;
  Tensor &operator=(const Tensor &) = delete;
  // There is no bounds test here: i must be below count. For types other than 101 and 111 the
  // value is dropped, and elements of 4 or 2 bytes become zero.
  void set(size_t i, double v) {
    if (d.data_type == 101) static_cast<float *>(data)[i] = float(v);
    else if (d.data_type == 111) static_cast<double *>(data)[i] = v;
    else if (yew_x86_datatype_size(d.data_type) == 4) memset(static_cast<char *>(data) + 4 * i, 0, 4);
    else if (yew_x86_datatype_size(d.data_type) == 2) memset(static_cast<char *>(data) + 2 * i, 0, 2);
  }
};

std::vector<int64_t> dimsOf(Bytes &in, int ndims, int64_t hi) {
  std::vector<int64_t> d;
  for (int i = 0; i < ndims; ++i) d.push_back(in.small(hi));
  return d;
}

void ctc(Bytes &in) {
  const int type = in.type();
  const int64_t T = in.small(6), N = in.small(3), K = in.small(4);
  // One time in eight the type is drawn again, and one time in eight the shape, so the check also
  // meets indicators that disagree with the other tensors.
  Tensor ind(in, in.byte() % 8 ? type : in.type(), in.byte() % 8 ? std::vector<int64_t>{N, T} : dimsOf(in, 2, 6));
  Tensor prob(in, type, {K, N, T});
  Tensor out(in, type, {N, T});
  if (!ind.ok || !prob.ok || !out.ok) return;
  // Mostly well-formed indicators, then stray values.
  for (int64_t i = 0; i < N; ++i)
    for (int64_t t = 0; t < T && size_t(t * N + i) < ind.count;) {
      // A run is at most the T - t steps left, so it ends by T. With T = 4 and N = 1, runs of 3
      // and 1 store -3, 1, 1, -1.
      const int64_t L = 1 + in.small(T - t - 1 > 0 ? T - t - 1 : 0);
      // The batch index varies fastest, hence t * N + i. The tests against ind.count are needed
      // because ind may have been given a smaller shape than {N, T}.
      ind.set(size_t(t * N + i), in.byte() % 16 ? -double(L) : in.value());
      for (int64_t j = 1; j < L && size_t((t + j) * N + i) < ind.count; ++j)
        ind.set(size_t((t + j) * N + i), 1);
      t += L;
    }
  if (yew_x86_ctc_check(&ind.d, &prob.d, &out.d) != 0) return;
  // These share the type and shape of out, which was accepted, so their ok is not tested again.
  Tensor labels(in, type, {N, T}), times(in, type, {N, T}), scores(in, type, {N, T});
  const int decoder = int(in.small(4)) - 1;
  // The times buffer is left out about half the time, to run forward with and without it.
  yew_x86_ctc_forward(nullptr, decoder, float(in.value()), &ind.d, ind.data, &prob.d, prob.data,
                      &out.d, labels.data, in.byte() % 2 ? times.data : nullptr, scores.data);
}

void detection(Bytes &in) {
  yew_x86_detection_output_param p{};
  const int64_t K = in.small(5);
  yew_x86_detection_output_param_set(&p, uint64_t(K), in.small(4) - 1, float(in.value()),
                                     in.small(6) - 1, in.small(6) - 1, float(in.value()));
  const int type = in.type(), N = int(in.small(3)), P = int(in.small(6));
  // One time in eight an extent moves by -1, 0 or 1. With P = 0 this can give -1, which Tensor
  // refuses, and the case ends at the ok test.
  auto skew = [&](int64_t v) { return in.byte() % 8 ? v : v + in.small(2) - 1; };
  Tensor loc(in, type, {skew(P * 4), N, 1, 1});
  Tensor conf(in, in.byte() % 8 ? type : in.type(), {skew(P * K), skew(N), 1, 1});
  Tensor priors(in, type, {skew(P * 4), skew(2)});
  // The number of output rows is drawn independently of N and P, so it bears no relation to how
  // many boxes there are.
  Tensor out(in, type, {skew(7), in.small(64)});
  if (!loc.ok || !conf.ok || !priors.ok || !out.ok) return;
  if (yew_x86_detection_output_check(&p, &loc.d, &conf.d, &priors.d, &out.d) != 0) return;
  yew_x86_detection_output_forward(nullptr, &p, &loc.d, loc.data, &conf.d, conf.data, &priors.d,
                                   priors.data, &out.d, out.data);
}

void priorBox(Bytes &in) {
  yew_x86_prior_box_param *p = nullptr;
  // From here on p is owned by this function; the later steps nest instead of returning early so
  // that the destroy at the end is always reached.
  if (yew_x86_prior_box_param_create(&p) != 0) return;
  std::vector<float> ratios, vars;
  for (int64_t i = in.small(3); i > 0; --i) ratios.push_back(float(in.value()));
  for (int64_t i = in.small(5); i > 0; --i) vars.push_back(float(in.value()));
  for (int round = 0; round < 2; ++round)  // a second setting over the first, maybe refused
    yew_x86_prior_box_param_set(p, float(in.value()) * 16, float(in.value()) * 16, ratios.data(),
                                ratios.size(), vars.data(), vars.size(), in.byte() & 1,
                                in.byte() & 1);
  const int type = in.type();
  Tensor feature(in, type, {in.small(4), in.small(4), 1, 1});
  Tensor image(in, type, {in.small(40), in.small(40), 3, 1});
  int64_t ndims = 0, dims[3] = {};
  if (feature.ok && image.ok &&
      yew_x86_prior_box_output_shape(p, &feature.d, &image.d, &ndims, dims) == 0) {
    // One time in eight the first extent is moved by -4..4, to offer the check an output that
    // differs from the shape query's answer.
    if (in.byte() % 8 == 0) dims[0] += in.small(8) - 4;
    // A negative extent would make Tensor refuse and skip the check, so it becomes 0.
    Tensor out(in, type, {dims[0] < 0 ? 0 : dims[0], dims[1], dims[2]});
    if (out.ok && yew_x86_prior_box_check(p, &feature.d, &image.d, &out.d) == 0)
      yew_x86_prior_box_forward(nullptr, p, feature.data, &feature.d, &image.d, image.data, &out.d,
                                out.data);
  }
  // Runs whether or not the shapes were accepted. Both objects are destroyed, so a buffer shared
  // between p and its copy would be freed twice and show up.
  yew_x86_prior_box_param *copy = nullptr;
  if (yew_x86_prior_box_param_create(&copy) == 0) {
    yew_x86_prior_box_param_copy(p, copy);
    yew_x86_prior_box_param_destroy(copy);
  }
  yew_x86_prior_box_param_destroy(p);
}

void roiPooling(Bytes &in) {
  yew_x86_roi_pooling_param p{1, 1, 1.0f};
  yew_x86_roi_pooling_param_set(&p, uint64_t(in.small(4)), uint64_t(in.small(4)),
                                float(in.value()));
  const int type = in.type();
  Tensor feature(in, type, {in.small(6), in.small(6), in.small(3), in.small(3)});
  Tensor rois(in, in.byte() % 8 ? type : in.type(), {in.small(7), in.small(4)});
  if (!feature.ok || !rois.ok) return;
  int64_t ndims = 0, dims[4] = {};
  if (yew_x86_roi_pooling_output_shape(&p, &feature.d, &rois.d, &ndims, dims) != 0) return;
  // One of the four extents grows by one, so the check sees a near miss.
  if (in.byte() % 8 == 0) dims[in.small(3)] += 1;
  Tensor out(in, type, {dims[0], dims[1], dims[2], dims[3]});
  if (!out.ok || yew_x86_roi_pooling_check(&p, &feature.d, &rois.d, &out.d) != 0) return;
  int64_t scratch_bytes = 0, index_bytes = 0;
  yew_x86_roi_pooling_workspace_size(nullptr, &p, &feature.d, &rois.d, &out.d, &scratch_bytes,
                                     &index_bytes);
  // The extra byte avoids a request for zero bytes. No return lies between here and the two frees.
  void *scratch = malloc(size_t(scratch_bytes) + 1), *index = malloc(size_t(index_bytes) + 1);
  const double one = 1, zero = 0;
  const float onef = 1, zerof = 0;
  // The scalars go in as untyped pointers, so they must point to the element type: double for 111,
  // float otherwise.
  const void *alpha = type == 111 ? static_cast<const void *>(&one) : &onef;
  const void *beta = type == 111 ? static_cast<const void *>(&zero) : &zerof;
  // Backward reads the index array that forward fills, so it runs only after forward has returned
  // 0.
  if (yew_x86_roi_pooling_forward(nullptr, &p, alpha, &feature.d, feature.data, &rois.d,
                                  rois.data, beta, &out.d, out.data, scratch,
                                  static_cast<int32_t *>(index)) == 0) {
    // One time in four the first index is replaced by a value from -2 to 253, so backward also
    // meets indices forward did not write. The size test makes sure there is one int32_t to
    // overwrite.
    if (in.byte() % 4 == 0 && index_bytes >= 4)
      static_cast<int32_t *>(index)[0] = int32_t(in.small(255)) - 2;
    // The roles are swapped: out is now the input, and feature takes the result.
    yew_x86_roi_pooling_backward(nullptr, &p, alpha, &rois.d, rois.data, &out.d, out.data, beta,
                                 &feature.d, feature.data, scratch,
                                 static_cast<const int32_t *>(index));
  }
  free(scratch);
  free(index);
}

void heatmap(Bytes &in) {
  yew_x86_heatmap2coord_param p{};
  yew_x86_heatmap2coord_param_set(&p, int32_t(in.small(255)), int32_t(in.small(255)), in.byte() & 1);
  Tensor map(in, in.byte() % 4 ? 101 : in.type(), {in.small(5), in.small(5), in.small(3), in.small(2)});
  if (!map.ok) return;
  int64_t dims[4], ndims;
  yew_x86_heatmap2coord_output_shape(&map.d, dims, &ndims);
  if (in.byte() % 8 == 0) dims[2] += 1;
  // The output is of type 101 even when the map's type was drawn differently, so the check also
  // sees mixed types.
  Tensor out(in, 101, {dims[0], dims[1], dims[2], dims[3]});
  if (out.ok && yew_x86_heatmap2coord_check(&map.d, &out.d) == 0)
    yew_x86_heatmap2coord_forward(nullptr, &map.d, map.data, &p, &out.d, out.data);
}

void sampling(Bytes &in) {
  const int type = in.byte() % 4 ? 101 : in.type();
  const int64_t W = in.small(5), H = in.small(5), C = in.small(3), N = in.small(2);
  Tensor image(in, type, {W, H, C, N});
  // The usual grid is {W, H, 2, N}, two values per output position; each of W, 2 and N is redrawn
  // one time in eight.
  Tensor grid(in, type, {in.byte() % 8 ? W : in.small(5), H, in.byte() % 8 ? 2 : in.small(3),
                         in.byte() % 8 ? N : in.small(2)});
  Tensor out(in, type, {W, H, C, N});
  // A refusal skips only the bilinear forward; the warps below still run.
  if (image.ok && grid.ok && out.ok &&
      yew_x86_bilinear_sample_check(&grid.d, &image.d, &out.d) == 0)
    yew_x86_bilinear_sample_forward(nullptr, &grid.d, grid.data, &image.d, image.data, &out.d,
                                    out.data);
  // The warps read every tensor with the image's shape; their layer checks the flows.
  Tensor flow0(in, type, {W, H, 2, N}), flow1(in, type, {W, H, 2, N});
  Tensor image1(in, type, {W, H, C, N}), out1(in, type, {W, H, C, N});
  // The trailing 2 gives the workspace twice the image's element count.
  Tensor workspace(in, type, {W, H, C, N, 2});
  // No check function guards the warps, and they receive only the image's descriptor, so every
  // other buffer must exist with the matching type and extents before the calls.
  if (!image.ok || !flow0.ok || !flow1.ok || !image1.ok || !out.ok || !out1.ok || !workspace.ok)
    return;
  yew_x86_backward_warp_forward(nullptr, &image.d, image.data, flow0.data, out.data);
  yew_x86_forward_warp_forward(nullptr, &image.d, image.data, flow0.data, image1.data, flow1.data,
                               out.data, out1.data, workspace.data);
}

void shapesOnly(Bytes &in) {
  // Each tensor has 1 to 5 dimensions with extents 0..6. Only the descriptors are passed on below;
  // the data is never used.
  Tensor a(in, in.type(), dimsOf(in, 1 + int(in.small(4)), 6));
  Tensor b(in, in.type(), dimsOf(in, 1 + int(in.small(4)), 6));
  Tensor c(in, in.type(), dimsOf(in, 1 + int(in.small(4)), 6));
  Tensor d(in, in.type(), dimsOf(in, 1 + int(in.small(4)), 6));
  if (!a.ok || !b.ok || !c.ok || !d.ok) return;
  // Shared by all the queries and overwritten by each; results are not compared, since only a
  // crash or a write past these arrays counts.
  int64_t ndims, dims[6], more[6];
  yew_x86_bilateral_slice_apply_param bsa{};
  // No return value is tested, so a refusal by one operator does not keep the following ones from
  // running.
  yew_x86_bilateral_slice_apply_param_set(&bsa, &c.d, uint64_t(in.small(20)), in.byte() & 1);
  yew_x86_bilateral_slice_apply_output_shape(&bsa, &a.d, &c.d, &ndims, dims);
  yew_x86_bilateral_slice_apply_check(&bsa, &a.d, &b.d, &c.d, &d.d);
  yew_x86_bilateral_slice_apply_coeff_output_shape(&bsa, &c.d, &ndims, dims);
  yew_x86_bilateral_slice_apply_coeff_check(&bsa, &c.d, &b.d, &d.d);
  yew_x86_absa_output_shape(&a.d, &b.d, &ndims, dims);
  yew_x86_absa_check(&a.d, &b.d, &c.d);
  yew_x86_rpn_proposal_param rpn{};
  yew_x86_rpn_proposal_param_set(&rpn, 100, int32_t(in.small(255)), 1, 0.7f);
  yew_x86_rpn_proposal_output_shape(&a.d, &rpn, in.small(5), in.small(5), &ndims, dims, more);
  yew_x86_rpn_proposal_check(&rpn, &a.d, &b.d, &c.d, &d.d);
  yew_x86_psroi_pooling_param ps{1, 1, 1, 1, 1};
  yew_x86_psroi_pooling_output_shape(&ps, &a.d, &b.d, &ndims, dims);
  yew_x86_psroi_pooling_check(&ps, &a.d, &b.d, &c.d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  // The first byte picks the operator group and an empty input goes to ctc. Changing the modulus
  // or the case order sends existing inputs to other groups.
  switch (in.byte() % 7) {
    case 0: ctc(in); break;
    case 1: detection(in); break;
    case 2: priorBox(in); break;
    case 3: roiPooling(in); break;
    case 4: heatmap(in); break;
    case 5: sampling(in); break;
    default: shapesOnly(in); break;
  }
  // libFuzzer expects 0 for an input that ran normally.
  return 0;
}
