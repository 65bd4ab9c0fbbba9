/*
 * Computes the shared float kernels: window unfolding and folding, matrix products, transposes and
 * a bilinear sample, plus checks on extents and layouts. The products and transposes take scratch
 * memory as already large enough, so a caller sizes it with default_scratch before running them.
 * Dot products go through dot8 for the whole blocks of eight and dot_tail for the rest, and
 * gemm_tn_dot turns its operands into rows and hands them to gemm_rows_dot. Float addition is not
 * associative, so reordering a loop or regrouping a sum can change results.
 */
#include "numeric.h"

#include <cstring>
#include <initializer_list>

#include "op_common.h"

bool default_scratch(mem_t **mem, uint64_t bytes) {
  if (!*mem) *mem = mem_new(&cpu_mem_tp);
  if (!*mem) return false;
  // A request for zero bytes still reserves one float. If the reservation fails, the created
  // memory stays in *mem for its owner to drop.
  return (*mem)->tp->reserve(*mem, bytes == 0 ? sizeof(float) : bytes);
}

float *default_scratch_floats(mem_t *mem) { return static_cast<float *>(mem_host_data(mem)); }

bool default_product(uint64_t *out, std::initializer_list<uint64_t> factors) {
  uint64_t n = 1;
  // Zeros are looked for first, so that factors such as 65536, 65536, 0 give 0 instead of failing
  // at the second one.
  for (uint64_t f : factors) {
    if (f == 0) {
      *out = 0;
      return true;
    }
  }
  for (uint64_t f : factors) {
    // Dividing the limit avoids forming an oversized product: with n = 65536 and f = 32768,
    // 2147483647 / f is 65535, so the factor is refused. *out is left unwritten then.
    if (f > default_max_count || n > default_max_count / f) return false;
    n *= f;
  }
  *out = n;
  return true;
}

void im2col(const float *src, float *dst, uint64_t C, uint64_t H, uint64_t W, uint16_t kernel_h,
            uint16_t kernel_w, uint16_t pad_h, uint16_t pad_w, uint16_t stride_h,
            uint16_t stride_w, uint16_t hole_h, uint16_t hole_w) {
  // The span of the dilated kernel: 3 taps with hole 2 cover 5 positions, so H = 7, pad 1 and
  // stride 2 give (2 + 7 - 5) / 2 + 1 = 3 rows.
  const uint64_t ext_h = uint64_t(hole_h) * (kernel_h - 1) + 1;
  const uint64_t ext_w = uint64_t(hole_w) * (kernel_w - 1) + 1;
  const uint64_t h_out = (2 * uint64_t(pad_h) + H - ext_h) / stride_h + 1;
  const uint64_t w_out = (2 * uint64_t(pad_w) + W - ext_w) / stride_w + 1;
  const int64_t h = int64_t(H), w = int64_t(W);
  // dst is only ever advanced, so the nesting of these loops is the column layout itself.
  for (uint64_t oy = 0; oy < h_out; ++oy)
    for (uint64_t ox = 0; ox < w_out; ++ox)
      for (uint64_t c = 0; c < C; ++c) {
        const float *plane = src + c * H * W;
        for (uint32_t ky = 0; ky < kernel_h; ++ky) {
          // Signed, because positions in the leading padding are negative; whatever falls outside
          // the plane is written as 0.
          const int64_t iy = int64_t(oy * stride_h) + int64_t(ky) * hole_h - pad_h;
          for (uint32_t kx = 0; kx < kernel_w; ++kx) {
            const int64_t ix = int64_t(ox * stride_w) + int64_t(kx) * hole_w - pad_w;
            *dst++ = (iy >= 0 && iy < h && ix >= 0 && ix < w) ? plane[iy * w + ix] : 0.0f;
          }
        }
      }
}

void col2im(const float *col, float *image, uint64_t C, uint64_t H, uint64_t W, uint64_t kernel_h,
            uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w, uint64_t stride_h,
            uint64_t stride_w) {
  const uint64_t h_col = (2 * pad_h + H - kernel_h) / stride_h + 1;
  const uint64_t w_col = (2 * pad_w + W - kernel_w) / stride_w + 1;
  const int64_t h = int64_t(H), w = int64_t(W);
  const uint64_t rows = C * kernel_h * kernel_w;
  for (uint64_t r = 0; r < rows; ++r) {
    // Undoes the row numbering: with a kernel 3 high and 2 wide, row 11 is kx = 1, ky = 2, c = 1,
    // as (1 * 3 + 2) * 2 + 1 = 11.
    const uint64_t kx = r % kernel_w, ky = (r / kernel_w) % kernel_h, c = r / kernel_w / kernel_h;
    float *plane = image + c * H * W;
    const float *row = col + r * h_col * w_col;
    for (uint64_t oy = 0; oy < h_col; ++oy) {
      const int64_t iy = int64_t(oy * stride_h + ky) - int64_t(pad_h);
      for (uint64_t ox = 0; ox < w_col; ++ox) {
        const int64_t ix = int64_t(ox * stride_w + kx) - int64_t(pad_w);
        // Overlapping windows accumulate here, and values that land in the padding are dropped.
        if (iy >= 0 && iy < h && ix >= 0 && ix < w) plane[iy * w + ix] += row[oy * w_col + ox];
      }
    }
  }
}

// src must not lie in the scratch, since it is still being read while dst is written.
void transpose_into(const float *src, mem_t *scratch, uint64_t rows, uint64_t cols) {
  float *dst = default_scratch_floats(scratch);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) dst[c * rows + r] = src[r * cols + c];
}

void transpose_in_place(float *m, mem_t *scratch, uint64_t rows, uint64_t cols) {
  transpose_into(m, scratch, rows, cols);
  std::memcpy(m, default_scratch_floats(scratch), rows * cols * sizeof(float));
}

// Works on transposed copies so that the inner loop runs over contiguous floats: row k of at is
// column k of A, and row n of the transposed C is its column n. The two scratches must be
// distinct, because at is read after scratch_c has been written.
void gemm_nt_axpy(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C,
                  mem_t *scratch_a, mem_t *scratch_c) {
  transpose_into(A, scratch_a, M, K);
  const float *at = default_scratch_floats(scratch_a);
  transpose_in_place(C, scratch_c, M, N);
  const uint64_t m8 = M - M % 8;
  for (uint64_t n = 0; n < N; ++n) {
    float *ct = C + n * M;
    for (uint64_t k = 0; k < K; ++k) {
      const float x = B[n * K + k];
      if (x == 0.0f) continue;
      const float *a = at + k * M;
      uint64_t m = 0;
      for (; m < m8; m += 8)
        for (uint64_t j = 0; j < 8; ++j) {
          const float p = x * a[m + j];
          ct[m + j] = p + ct[m + j];
        }
      for (; m < M; ++m) {
        const float p = x * a[m];
        ct[m] = p + ct[m];
      }
    }
  }
  // C is N x M at this point, hence the swapped extents that bring it back to M x N.
  transpose_in_place(C, scratch_c, N, M);
}

namespace {

// The eight-lane sum of a[k] * b[k] over the first 8 * floor(K / 8) products.
inline float dot8(const float *a, const float *b, uint64_t K) {
  // Lane j sums the products whose index is j modulo 8. With K = 19 the lanes take products 0 to
  // 15 and dot_tail takes 16 to 18; with K below 8 the result is 0.
  float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t k8 = K - K % 8;
  for (uint64_t k = 0; k < k8; k += 8)
    for (uint64_t j = 0; j < 8; ++j) {
      const float p = a[k + j] * b[k + j];
      s[j] = s[j] + p;
    }
  return ((((((s[1] + s[0]) + s[2]) + s[3]) + s[4]) + s[5]) + s[6]) + s[7];
}

// Adds the last K % 8 products one by one onto c, so the value passed in takes part in the
// rounding.
inline float dot_tail(const float *a, const float *b, uint64_t K, float c) {
  for (uint64_t k = K - K % 8; k < K; ++k) {
    const float p = a[k] * b[k];
    c = c + p;
  }
  return c;
}

}  // namespace

// Both transposed operands are read together afterwards, so the scratches must be distinct.
void gemm_tn_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C,
                 mem_t *scratch_a, mem_t *scratch_b) {
  transpose_into(A, scratch_a, K, M);
  transpose_into(B, scratch_b, K, N);
  gemm_rows_dot(M, N, K, default_scratch_floats(scratch_a), default_scratch_floats(scratch_b), C);
}

void gemm_rows_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C) {
  for (uint64_t m = 0; m < M; ++m)
    for (uint64_t n = 0; n < N; ++n) {
      const float *am = A + m * K, *bn = B + n * K;
      C[m * N + n] = dot_tail(am, bn, K, dot8(am, bn, K));
    }
}

void gemm_nt_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C) {
  for (uint64_t m = 0; m < M; ++m)
    for (uint64_t n = 0; n < N; ++n) {
      const float *am = A + m * K, *bn = B + n * K;
      // The old C value joins the lane sum before the tail is added. Adding the result of
      // gemm_rows_dot to C instead could round differently.
      const float total = C[m * N + n] + dot8(am, bn, K);
      C[m * N + n] = dot_tail(am, bn, K, total);
    }
}

float roi_bilinear_sample(const float *plane, int32_t H, int32_t W, float y, float x) {
  // Compared in double, where H - 0.5 is exact for every int32_t; in float a large extent would be
  // rounded.
  if (y < -0.5f || double(y) > H - 0.5 || x < -0.5f || double(x) > W - 0.5) return 0.0f;
  if (y < 0) y = 0;
  if (x < 0) x = 0;
  int32_t y0 = int32_t(y), x0 = int32_t(x), y1, x1;
  // On the last row both neighbours are that row and the fraction becomes 0: with H = 4, y = 3.3
  // samples row 3 alone, and r1 never points past the plane.
  if (y0 >= H - 1) {
    y0 = y1 = H - 1;
    y = float(y0);
  } else {
    y1 = y0 + 1;
  }
  if (x0 >= W - 1) {
    x0 = x1 = W - 1;
    x = float(x0);
  } else {
    x1 = x0 + 1;
  }
  // The four weights sum to 1 up to rounding: y = 1.25 and x = 2.5 weigh the upper two values
  // 0.375 each and the lower two 0.125 each.
  const float ly = y - y0, lx = x - x0, hy = 1.0f - ly, hx = 1.0f - lx;
  const float *r0 = plane + int64_t(y0) * W, *r1 = plane + int64_t(y1) * W;
  const float v00 = (hx * hy) * r0[x0], v01 = (hy * lx) * r0[x1];
  const float v10 = (hx * ly) * r1[x0], v11 = (lx * ly) * r1[x1];
  return ((v00 + v01) + v10) + v11;
}

bool window_extent(uint64_t in, uint64_t pad, uint64_t kernel, uint64_t stride, uint64_t hole,
                   uint64_t *out) {
  // With these operands within 32 bits, hole * (kernel - 1) + 1 and in + 2 * pad cannot wrap 64
  // bits.
  if (stride == 0 || in > UINT32_MAX || pad > UINT32_MAX || kernel > UINT32_MAX ||
      hole > UINT32_MAX)
    return false;
  // A kernel of 0 counts as an extent of 1. For in = 224, pad 3, kernel 7, stride 2 and hole 1,
  // 230 - 7 = 223 gives 111 + 1 = 112.
  const uint64_t ext = hole * (kernel == 0 ? 0 : kernel - 1) + 1, padded = in + 2 * pad;
  if (padded < ext) return false;
  *out = (padded - ext) / stride + 1;
  return *out <= UINT32_MAX;
}

bool default_nchw(const op_t *op) {
  const tensor_t *t = op->input_size ? op->input_tensors[0] : nullptr;
  return t && t->shape.dim_size == 4 && t->shape.channel_axis == 1;
}

bool default_output_is(const op_t *op, std::initializer_list<uint64_t> dims) {
  if (op->output_size < 1) return false;
  const shape_t &s = op->output_tensors[0].shape;
  // The ranks must agree before the loop, which indexes s.dim by the length of dims.
  if (s.dim_size != int32_t(dims.size())) return false;
  int32_t i = 0;
  for (uint64_t d : dims)
    if (s.dim[i++] != d) return false;
  return true;
}
