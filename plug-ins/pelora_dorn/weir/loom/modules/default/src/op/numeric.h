// The numeric helpers the convolution family shares: column builders, three single-precision
// matrix products with fixed summation orders, transposition through scratch and one bilinear
// sample. Multiplies and adds stay separate steps (the build keeps them unfused), so results
// depend only on the orders written here.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "loom_op.h"

// A scratch memory of the module's memory type, created on first use and grown to at least
// bytes (never shrunk). False when it cannot be created or grown.
bool default_scratch(mem_t **mem, uint64_t bytes);
// The floats of a scratch memory.
float *default_scratch_floats(mem_t *mem);
// a x b x ... within default_max_count (false when the product would pass it).
bool default_product(uint64_t *out, std::initializer_list<uint64_t> factors);

// Position-major columns: row oy * W_out + ox, column (c * kernel_h + ky) * kernel_w + kx.
// The caller guarantees H + 2 pad_h >= the dilated kernel height (and likewise the width).
void im2col(const float *src, float *dst, uint64_t C, uint64_t H, uint64_t W, uint16_t kernel_h,
            uint16_t kernel_w, uint16_t pad_h, uint16_t pad_w, uint16_t stride_h,
            uint16_t stride_w, uint16_t hole_h, uint16_t hole_w);
// Adds channel-major columns (row (c * kernel_h + ky) * kernel_w + kx, column oy * W_col + ox)
// into the C x H x W image, in row, oy, ox order; the image is not cleared.
void col2im(const float *col, float *image, uint64_t C, uint64_t H, uint64_t W, uint64_t kernel_h,
            uint64_t kernel_w, uint64_t pad_h, uint64_t pad_w, uint64_t stride_h,
            uint64_t stride_w);

// C (M x N) += A (M x K) . B (N x K)^T by column updates; a B entry of +-0 is skipped, so it
// contributes nothing even against an infinite or NaN weight. Scratch: M x K and M x N floats.
void gemm_nt_axpy(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C,
                  mem_t *scratch_a, mem_t *scratch_c);
// C (M x N) = A (K x M)^T . B (K x N). Scratch: M x K and N x K floats.
void gemm_tn_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C,
                 mem_t *scratch_a, mem_t *scratch_b);
// C (M x N) = A (M x K) . B (N x K)^T: the products of gemm_tn_dot once its operands are rows.
void gemm_rows_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C);
// C (M x N) += A (M x K) . B (N x K)^T by dot products.
void gemm_nt_dot(uint64_t M, uint64_t N, uint64_t K, const float *A, const float *B, float *C);

// The transpose (cols x rows) of src into the scratch's floats.
void transpose_into(const float *src, mem_t *scratch, uint64_t rows, uint64_t cols);
// m (rows x cols) becomes its transpose (cols x rows), through the scratch.
void transpose_in_place(float *m, mem_t *scratch, uint64_t rows, uint64_t cols);

// One bilinear sample of an H x W plane; 0 outside [-0.5, H - 0.5] x [-0.5, W - 0.5].
float roi_bilinear_sample(const float *plane, int32_t H, int32_t W, float y, float x);

// The output extent of a window over in + 2 pad positions: (in + 2 pad - ext) / stride + 1 with
// ext = hole (kernel - 1) + 1. False when the padded input is shorter than ext, the stride is 0
// or the result passes 32 bits.
bool window_extent(uint64_t in, uint64_t pad, uint64_t kernel, uint64_t stride, uint64_t hole,
                   uint64_t *out);
// Input 0 is a 4-axis N, C, H, W tensor (channel axis 1): the layout every forward here indexes.
bool default_nchw(const op_t *op);
// Output 0 has exactly the dims given.
bool default_output_is(const op_t *op, std::initializer_list<uint64_t> dims);
