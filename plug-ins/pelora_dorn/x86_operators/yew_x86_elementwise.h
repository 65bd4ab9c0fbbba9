/* The x86 operator library, element-wise part: exponential, logarithm and power, activations,
 * row softmax, normalisation and reductions, combinations of several inputs, and the operator
 * entry points built on them (activation, element-wise, scale, normalisation, softmax, reduce).
 *
 * Conventions (as in yew_x86.h):
 * - Kernels return nothing; counts are size_t. Double twins end in _f64.
 * - Blended kernels write alpha x result + beta x out and leave the beta term out, without
 *   reading out, when beta is exactly 0.
 * - Operator entry points return 0 success, 1 not applicable / type not computed (by family),
 *   2 unsupported type or mode (by family), 7 bad argument, 11 out of memory. Forwards take
 *   alpha and beta by pointer, in the data's element type. A refused call writes nothing.
 * - Records are created with the family's param_create and freed with its param_destroy. */
#ifndef PELORA_DORN_X86_OPERATORS_YEW_X86_ELEMENTWISE_H
#define PELORA_DORN_X86_OPERATORS_YEW_X86_ELEMENTWISE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only the tag is introduced, because the functions here pass descriptors by pointer. Code that
   reads a field or takes the size of a descriptor needs the full definition. */
struct yew_x86_tensor_desc_t;

/* Exponential, logarithm and power */

/* out[i] = e^in[i] (in and out may be the same array): the 8-lane approximation at the FMA or
 * AVX level, the standard expf otherwise. */
void yew_x86_vec_exp(size_t n, const float *in, float *out);
/* The count is size_t here but int in the level kernels that follow, so a count above INT_MAX does
   not survive a plain conversion on the way to them. */
void yew_x86_vec_exp_f64(size_t n, const double *in, double *out);
/* 8 lanes over the first n - n % 8 elements, yew_x86_expf_approx for the rest; n < 0: nothing. */
void yew_x86_exp_avx(int n, const float *in, float *out);
/* With n = 19 the vector part covers elements 0 to 15 in two steps and elements 16 to 18 take the
   scalar path; with n = 5 the whole array is scalar. The CPU must support the instruction set
   before the call, since the void return has no way to report a refusal. */
void yew_x86_exp_fma(int n, const float *in, float *out);
/* Serves the tail of the 8-lane kernels. It is an approximation, so exact equality with the
   standard expf must not be assumed when results from different CPU levels are compared. */
float yew_x86_expf_approx(float x);
/* Natural logarithm, 8 lanes (x <= 0 gives NaN), yew_x86_logf_approx for the rest (x <= 0
 * gives -88.37626). Callers pick the level themselves. */
void yew_x86_log_avx(int n, const float *in, float *out);
/* What a non-positive input yields depends on its position. In an array of 19 elements a zero at
   index 3 falls in the vector part and gives NaN, while a zero at index 17 falls in the tail and
   gives -88.37626. Code that looks for bad input afterwards has to allow for both. */
void yew_x86_log_fma(int n, const float *in, float *out);
/* The result for x <= 0 is an ordinary finite number, so a NaN or infinity test on it does not
   reveal that the input was outside the domain. */
float yew_x86_logf_approx(float x);
/* There are two results: the return value and the integer written through exponent, which
   therefore has to point to writable storage. */
float yew_x86_frexpf(float x, int *exponent);
/* out[i] = in[i]^exponent; exponent -0.75 goes through two square roots (|x| < 1e-30 gives 1). */
void yew_x86_vec_pow(size_t n, const float *in, float exponent, float *out);
/* One exponent serves the whole array. The square-root route described for -0.75 rests on x^-0.75
   = 1 / (sqrt(x) x sqrt(sqrt(x))): for x = 16 the roots are 4 and 2, giving 1 / 8 = 0.125 without
   a general power. */
void yew_x86_vec_pow_f64(size_t n, const double *in, double exponent, double *out);

/* Activation kernels */

void yew_x86_relu(size_t n, float alpha, const float *in, float beta, float *out);
/* alpha and beta follow the blending convention, so with beta exactly 0 the output array may be
   uninitialised. With another beta it must already hold valid values. */
void yew_x86_relu_f64(size_t n, double alpha, const double *in, double beta, double *out);
/* The derivative of max(x, 0) is 1 or 0 by the sign of x, which grad alone does not tell; hence
   the second input, ref. As max(x, 0) is positive exactly when x is, the forward's input and its
   output describe the same mask. */
void yew_x86_relu_backward(size_t n, float alpha, const float *ref, const float *grad,
                           float beta, float *out);
void yew_x86_relu_backward_f64(size_t n, double alpha, const double *ref, const double *grad,
                               double beta, double *out);
/* Channel of element i: ((i / dim) % channels) / (shared ? channels : 1). */
void yew_x86_prelu(bool channel_shared, size_t n, size_t dim, size_t channels, size_t images,
                   float alpha, const float *in, const float *slopes, float beta, float *out);
/* Worked through the channel formula with dim = 4 and channels = 3: element 9 gives (9 / 4) % 3 =
   2 and uses slope 2, and element 12 gives 3 % 3 = 0, the first channel of the next image. When
   shared, the index is divided by channels once more; being below channels it becomes 0, so a
   single slope is enough. */
void yew_x86_prelu_f64(bool channel_shared, size_t n, size_t dim, size_t channels,
                       size_t images, double alpha, const double *in, const double *slopes,
                       double beta, double *out);
/* Per level of activation_levels.inc (avx): the vector bodies; PReLU's serves the unscaled,
 * unblended form. */
#define YEW_RELU_LEVEL(name, level)                                                           \
  void yew_x86_relu_##name(size_t n, float alpha, const float *in, float beta, float *out);   \
  void yew_x86_prelu_##name(bool channel_shared, size_t dim, size_t channels, size_t images, \
                            const float *in, const float *slopes, float *out);
#include "elementwise/activation_levels.inc"
#undef YEW_RELU_LEVEL
/* No image count is needed here: the modulo in the channel formula wraps the index at each new
   image, so n, dim and channels are enough to find the slope of an element. */
void yew_x86_prelu_backward(bool channel_shared, size_t n, size_t dim, size_t channels,
                            float alpha, const float *in, const float *slopes, const float *grad,
                            float beta, float *out);
void yew_x86_prelu_backward_f64(bool channel_shared, size_t n, size_t dim, size_t channels,
                                double alpha, const double *in, const double *slopes,
                                const double *grad, double beta, double *out);
void yew_x86_sigmoid(size_t n, float alpha, const float *in, float beta, float *out);
void yew_x86_sigmoid_f64(size_t n, double alpha, const double *in, double beta, double *out);
/* The derivative of the sigmoid can be written in its output as y x (1 - y), so no exponential is
   needed: y = 0.8 gives a factor of 0.16 on grad. Passing the forward's input in place of y would
   give a wrong gradient without any error. */
void yew_x86_sigmoid_backward(size_t n, float alpha, const float *y, const float *grad,
                              float beta, float *out);
void yew_x86_sigmoid_backward_f64(size_t n, double alpha, const double *y, const double *grad,
                                  double beta, double *out);
void yew_x86_tanh(size_t n, float alpha, const float *in, float beta, float *out);
void yew_x86_tanh_f64(size_t n, double alpha, const double *in, double beta, double *out);
/* As with the sigmoid, y stands for the forward's output: the derivative of tanh is 1 - y x y, so
   y = 0.5 scales grad by 0.75. */
void yew_x86_tanh_backward(size_t n, float alpha, const float *y, const float *grad, float beta,
                           float *out);
void yew_x86_tanh_backward_f64(size_t n, double alpha, const double *y, const double *grad,
                               double beta, double *out);

/* Four-lane kernels of the activation operators (out first where the operator's table says). */
void yew_x86_relu6_fp32(size_t n, const float *in, float slope, float *out);
void yew_x86_hswish_fp32(size_t n, const float *in, float *out);
/* The output comes first here, unlike in the hswish kernel just before. If both arguments are
   non-const float pointers, a swapped call compiles silently and overwrites the input. */
void yew_x86_abs_fp32(float *out, const float *in, size_t n);
void yew_x86_log_fp32(float *out, const float *in, size_t n, float base, float scale,
                      float shift);
/* shift comes before scale, the reverse of yew_x86_exp_param_t and yew_x86_exp_param_set. Both are
   floats, so the compiler does not notice a mix-up when values are handed over from the record. */
void yew_x86_exp_fp32(const float *in, float *out, size_t n, float shift, float scale);
void yew_x86_power_fp32(size_t n, float power, float scale, float shift, float alpha,
                        const float *in, float beta, float *out);
/* The scalars are doubles, while yew_x86_power_param_t stores floats. A value taken from the
   record keeps float precision: 0.1 arrives as about 0.1000000015. */
void yew_x86_power_fp64(size_t n, double power, double scale, double shift, double alpha,
                        const double *in, double beta, double *out);

/* Softmax, row normalisation and reductions. Row r of in/out starts at r x step unless noted. */

/* Exponentiates rows x step elements of in in place, then out = alpha x in / row sum. */
void yew_x86_softmax(void *ctx, size_t rows, size_t inner, size_t step, float alpha, float *in,
                     float beta, float *out);
/* Leaves in unchanged (the exponential is evaluated again per element). */
void yew_x86_softmax_f64(void *ctx, size_t rows, size_t inner, size_t step, double alpha,
                         const double *in, double beta, double *out);
/* One text declares both element types: T is the type, SFX the name ending. For rows = 2, inner =
   3 and step = 4, row 1 starts at index 4 and index 3 is a gap; yew_x86_row_sub_max instead reads
   row 1 at index 3 and writes it at index 4. Notes inside the macro must stay block comments,
   because a line comment would run on through the trailing backslash and swallow the following
   declarations. */
#define YEW_X86_ROWS_DECLARE(T, SFX)                                                          \
  void yew_x86_row_normalize##SFX(void *ctx, size_t rows, size_t inner, size_t step, T alpha, \
                                  const T *in, T beta, T *out);                              \
  /* Input rows packed (inner apart), output rows out_step apart. */                         \
  void yew_x86_row_sub_max##SFX(void *ctx, size_t rows, size_t inner, size_t out_step,       \
                                const T *in, T *out);                                        \
  void yew_x86_row_sub_mean##SFX(void *ctx, size_t rows, size_t inner, size_t step,          \
                                 const T *in, T *out);                                       \
  void yew_x86_row_rms##SFX(size_t rows, size_t inner, size_t step, T eps, const T *in,      \
                            T *out);                                                         \
  void yew_x86_row_div_rms##SFX(size_t rows, size_t inner, size_t step, T eps, const T *in,  \
                                T *out);                                                     \
  void yew_x86_mat_div_scaled##SFX(void *ctx, size_t rows, size_t cols, size_t ld, T alpha,  \
                                   const T *in, T beta, T *out);                             \
  void yew_x86_row_sum##SFX(void *ctx, size_t rows, size_t inner, size_t step, T alpha,      \
                            const T *in, T beta, T *out);                                    \
  void yew_x86_col_sum##SFX(void *ctx, size_t rows, size_t inner, size_t step, T alpha,      \
                            const T *in, T beta, T *out);                                    \
  /* Rows packed; a row whose sum is below 1 contributes 0. */                               \
  void yew_x86_get_sum##SFX(void *ctx, size_t rows, size_t inner, T alpha, const T *in,      \
                            T beta, T *out);                                                 \
  void yew_x86_reduce_outer_inner##SFX(void *ctx, size_t count, size_t inner, size_t cstride, \
                                       size_t outer, T alpha, const T *in, T beta, T *out);
/* The empty second argument pastes nothing, which yields the plain names such as yew_x86_row_sum;
   the double line yields yew_x86_row_sum_f64. Empty macro arguments need C99 or C++11. */
YEW_X86_ROWS_DECLARE(float, )
YEW_X86_ROWS_DECLARE(double, _f64)
#undef YEW_X86_ROWS_DECLARE

/* Combination of several equally long inputs (count inputs of n elements each). The float
 * entries compute nothing when the CPU record has no instruction-set bit. */
void yew_x86_eltwise_max(size_t count, size_t n, const float *const *in, float *out, float alpha,
                         float beta);
/* When the CPU record has no instruction-set bit, the output keeps its old content and the void
   return gives no hint of it. A caller that cannot rule this out has to check the level itself. */
void yew_x86_eltwise_prod(size_t count, size_t n, const float *const *in, float *out,
                          float alpha, float beta);
/* coeff weights the inputs, one value per input rather than per element: for two inputs, 1 and -1
   turn the sum into a difference. */
void yew_x86_eltwise_sum(size_t count, size_t n, const float *const *in, float *out,
                         const float *coeff, float alpha, float beta);
void yew_x86_eltwise_max_f64(size_t count, size_t n, const double *const *in, double *out,
                             double alpha, double beta);
void yew_x86_eltwise_prod_f64(size_t count, size_t n, const double *const *in, double *out,
                              double alpha, double beta);
/* coeff is an array of doubles, whereas yew_x86_eltwise_forward takes floats. Float coefficients
   have to be widened one by one; casting the pointer would read two floats as one double. */
void yew_x86_eltwise_sum_f64(size_t count, size_t n, const double *const *in, double *out,
                             const double *coeff, double alpha, double beta);
/* Takes the same arguments as the entry without the suffix. AVX instructions fault on a CPU that
   lacks them, so a direct caller must have established the level first. */
void yew_x86_eltwise_max_avx(size_t count, size_t n, const float *const *in, float *out,
                             float alpha, float beta);
void yew_x86_eltwise_prod_avx(size_t count, size_t n, const float *const *in, float *out,
                              float alpha, float beta);
void yew_x86_eltwise_sum_avx(size_t count, size_t n, const float *const *in, float *out,
                             const float *coeff, float alpha, float beta);

/* Activation operators */

typedef struct yew_x86_tensor_desc_t yew_x86_desc;

/* mode 0 plain, 1 leaky (slope[0]), 2 per channel. 2 for a non-FLOAT32 input, 7 for another
 * mode (nothing written). */
int yew_x86_relu_forward(void *ctx, int mode, const yew_x86_desc *in_desc, const void *in,
                         const yew_x86_desc *slope_desc, const void *slope,
                         const yew_x86_desc *out_desc, void *out);
/* Works on descriptors alone, so it can be called before data buffers exist.
   yew_x86_prelu_check_args takes the same three plus the context. */
int yew_x86_prelu_check(const yew_x86_desc *in, const yew_x86_desc *slope,
                        const yew_x86_desc *out);
int yew_x86_prelu_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *slope,
                             const yew_x86_desc *out);
int yew_x86_relu6_forward(void *ctx, const yew_x86_desc *in_desc, const void *in,
                          const yew_x86_desc *slope_desc, const void *slope,
                          const yew_x86_desc *out_desc, void *out);
/* Unlike the kernel yew_x86_sigmoid, the operator offers no alpha or beta. A caller that needs a
   blended result has to scale and add separately. */
int yew_x86_sigmoid_forward(void *ctx, const yew_x86_desc *in_desc, const void *in,
                            const yew_x86_desc *out_desc, void *out);
int yew_x86_sigmoid_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out);
int yew_x86_tanh_forward(void *ctx, const yew_x86_desc *in_desc, const void *in,
                         const yew_x86_desc *out_desc, void *out);
int yew_x86_tanh_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out);
int yew_x86_hswish_forward(void *ctx, const yew_x86_desc *in_desc, const void *in,
                           const yew_x86_desc *out_desc, void *out);
/* Differs from the sigmoid and tanh checks: the last argument is a data pointer, not an output
   descriptor. As it is untyped, a descriptor passed there by habit compiles without complaint. */
int yew_x86_hswish_check_args(void *ctx, const yew_x86_desc *desc, const void *data);
int yew_x86_abs_forward(void *ctx, const yew_x86_desc *in_desc, const void *in,
                        const yew_x86_desc *out_desc, void *out);
int yew_x86_abs_check(const yew_x86_desc *in, const yew_x86_desc *out);
int yew_x86_abs_check_args(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out);

/* The record holds plain floats and no pointers, so a structure assignment carries its whole state
   and leaves nothing shared between two records. */
typedef struct yew_x86_log_param_t {
  float base;
  float scale;
  float shift;
} yew_x86_log_param_t;
/* yew_x86_exp_param_set and yew_x86_exp_param_get use this field order; the kernel
   yew_x86_exp_fp32 uses the opposite one. */
typedef struct yew_x86_exp_param_t {
  float scale;
  float shift;
} yew_x86_exp_param_t;
/* The backward formula corresponds to y = (scale x x + shift)^power. With power 2, scale 3, shift
   1 and x = 1, y is 16 and the gradient factor is 2 x 3 x 16 / 4 = 24, the same as 2 x 3 x 4 from
   the direct derivative. The division makes an input with scale x x + shift = 0 a special point
   for the gradient. */
typedef struct yew_x86_power_param_t {
  float power;
  float scale;
  float shift;
} yew_x86_power_param_t;

/* The new record comes back through out and the return value is the status. Test the status before
   using the pointer, since allocation can fail with 11. */
int yew_x86_log_param_create(yew_x86_log_param_t **out);
int yew_x86_log_param_destroy(yew_x86_log_param_t *p);
int yew_x86_log_param_set(yew_x86_log_param_t *p, float base, float scale, float shift);
int yew_x86_log_param_get(const yew_x86_log_param_t *p, float *base, float *scale, float *shift);
/* The source comes first, the reverse of memcpy. dst is a plain record pointer, so the call cannot
   hand back a new record: create the destination beforehand. */
int yew_x86_log_param_copy(const yew_x86_log_param_t *src, yew_x86_log_param_t *dst);
int yew_x86_log_check(const yew_x86_log_param_t *p, const yew_x86_desc *in,
                      const yew_x86_desc *out);
int yew_x86_log_check_args(void *ctx, const yew_x86_log_param_t *p, const yew_x86_desc *in,
                           const yew_x86_desc *out);
int yew_x86_log_forward(void *ctx, const yew_x86_log_param_t *p, const yew_x86_desc *in_desc,
                        const void *in, const yew_x86_desc *out_desc, void *out);

/* This family has no copy function; a second record is made by creating it, reading the first with
   the getter and passing the values to the setter. */
int yew_x86_exp_param_create(yew_x86_exp_param_t **out);
int yew_x86_exp_param_destroy(yew_x86_exp_param_t *p);
int yew_x86_exp_param_set(yew_x86_exp_param_t *p, float scale, float shift);
int yew_x86_exp_param_get(const yew_x86_exp_param_t *p, float *scale, float *shift);
int yew_x86_exp_check_type(void *ctx, const yew_x86_exp_param_t *p, const yew_x86_desc *in,
                           const yew_x86_desc *out);
int yew_x86_exp_forward(void *ctx, const yew_x86_exp_param_t *p, const yew_x86_desc *in_desc,
                        const void *in, const yew_x86_desc *out_desc, void *out);

int yew_x86_power_param_create(yew_x86_power_param_t **out);
int yew_x86_power_param_destroy(yew_x86_power_param_t *p);
int yew_x86_power_param_copy(const yew_x86_power_param_t *src, yew_x86_power_param_t *dst);
int yew_x86_power_param_set(yew_x86_power_param_t *p, float power, float scale, float shift);
int yew_x86_power_param_get(const yew_x86_power_param_t *p, float *power, float *scale,
                            float *shift);
int yew_x86_power_check(const yew_x86_power_param_t *p, const yew_x86_desc *in,
                        const yew_x86_desc *out);
int yew_x86_power_check_args(void *ctx, const yew_x86_power_param_t *p, const yew_x86_desc *in,
                             const yew_x86_desc *out);
/* alpha and beta are untyped pointers read in the element type of the data. A pointer to a float
   passed with double data would make the call read 8 bytes where 4 exist. */
int yew_x86_power_forward(void *ctx, const yew_x86_power_param_t *p, const void *alpha,
                          const yew_x86_desc *in_desc, const void *in, const void *beta,
                          const yew_x86_desc *out_desc, void *out);
/* dx = alpha x power x scale x y / (scale x x + shift) x dy (+ beta x dx). */
int yew_x86_power_backward(void *ctx, const yew_x86_power_param_t *p, const void *alpha,
                           const yew_x86_desc *desc, const void *x, const void *y,
                           const void *dy, const void *beta, void *dx);

/* The capacity of dims is not passed, so the caller must supply room for as many entries as the
   input has dimensions. */
int yew_x86_clip_output_shape(const yew_x86_desc *in, int64_t *ndims, int64_t *dims);
/* No clip limits are passed in, so the answer can depend on the two descriptors but not on the
   range that will be applied. */
int yew_x86_clip_check(const yew_x86_desc *in, const yew_x86_desc *out);

/* Element-wise and scale operators */

/* mode 0 MAX, 1 SUM, 2 PROD. */
int yew_x86_eltwise_forward(void *ctx, int mode, uint64_t n, const float *coeff,
                            const void *alpha, const yew_x86_desc *in0_desc,
                            const void *const *in, const void *beta,
                            const yew_x86_desc *out_desc, void *out);
/* Every input descriptor against input 0: 7 when a type or element count differs. */
int yew_x86_eltwise_check(int mode, uint64_t n, const yew_x86_desc *const *in_descs,
                          const yew_x86_desc *out_desc);
/* n comes before count here, while the kernels such as yew_x86_eltwise_max take count first. Both
   are plain integers, so a swapped pair is not caught by the compiler. */
int yew_x86_eltwise_max_dispatch(int type, uint64_t n, uint64_t count, const void *alpha,
                                 const void *const *in, const void *beta, void *out);
/* coeff is untyped and has to match the element type selected by type, because the sum kernels
   read it as float or as double. */
int yew_x86_eltwise_sum_dispatch(int type, uint64_t n, uint64_t count, const void *coeff,
                                 const void *alpha, const void *const *in, const void *beta,
                                 void *out);
int yew_x86_eltwise_prod_dispatch(int type, uint64_t n, uint64_t count, const void *alpha,
                                  const void *const *in, const void *beta, void *out);
/* In the operator-level calls n is the number of inputs; the element count comes from the
   descriptors. Use the same mode, n and descriptors here as in the forward, so that the size fits
   the call. */
int yew_x86_eltwise_workspace_size(void *ctx, int mode, uint64_t n, const yew_x86_desc *in0,
                                   const yew_x86_desc *out, size_t *size);
/* Gradients; a NULL gradient pointer skips that input. mask holds the winning input index per
 * element (MAX). */
int yew_x86_eltwise_backward(void *ctx, int mode, uint64_t n, const float *coeff,
                             const void *alpha, const yew_x86_desc *desc, const void *const *in,
                             const yew_x86_desc *out_desc, const void *dy, const void *beta,
                             const int32_t *mask, const yew_x86_desc *dx_desc,
                             void *const *dx);
/* Takes arrays alphas and betas in place of the single scalars of yew_x86_eltwise_backward, so
   each input gradient has its own blend. Both parameters are untyped, and a pointer to one scalar
   would compile and then be read past its end. For MAX, a mask value of 1 at an element sends dy
   there to input 1, and the other inputs receive no gradient from it. */
int yew_x86_eltwise_backward_multi(void *ctx, int mode, uint64_t n, const float *coeff,
                                   const void *alphas, const yew_x86_desc *desc,
                                   const void *const *in, const yew_x86_desc *out_desc,
                                   const void *dy, const void *betas, const int32_t *mask,
                                   const yew_x86_desc *dx_desc, void *const *dx);
/* The data is seen as outer x scale_count x inner with one factor per middle index. For 2 x 3 x 4,
   element 17 gives 17 / 4 = 4 and 4 % 3 = 1, so it uses scale[1]. There is no output descriptor:
   the caller must make sure that out matches the input in type and size. */
int yew_x86_scale_forward(void *ctx, uint64_t outer, uint64_t scale_count, uint64_t inner,
                          uint8_t has_bias, const yew_x86_desc *in_desc, const void *in,
                          const void *scale, const void *bias, void *out);
/* has_bias is a bool here and a uint8_t in the operator; the conversion turns any non-zero value
   into true. Keep the flag and the bias pointer consistent, since the flag states whether a bias
   is applied. */
void yew_x86_scale_fp32(size_t outer, size_t scale_count, size_t inner, bool has_bias,
                        const float *in, const float *scale, const float *bias, float *out);
int yew_x86_scales_forward(void *ctx, const void *alpha, const yew_x86_desc *in_desc,
                           const void *in, const void *beta, const yew_x86_desc *out_desc,
                           void *out);
/* Computes alpha x in + beta x out: in = 3, out = 4, alpha = 2 and beta = 0.5 give 8. Both scalars
   stand between the arrays, whereas kernels such as yew_x86_relu place alpha before in. */
void yew_x86_scales_fp32(size_t n, const float *in, float alpha, float beta, float *out);
void yew_x86_scales_fp64(size_t n, const double *in, double alpha, double beta, double *out);
int yew_x86_scales_workspace_size(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out,
                                  size_t *size);
/* The three arguments are untyped, so the compiler checks neither their order nor what they point
   to. */
int yew_x86_split2_check_args(void *ctx, const void *a, const void *b, const void *c);
/* Only the input is described. The caller has to provide two output buffers that suit it, because
   nothing about their size can be checked from the arguments. */
int yew_x86_split2_forward(void *ctx, const void *alpha, const yew_x86_desc *in_desc,
                           const void *in, const void *beta, void *out1, void *out2);
/* Mirror of the forward: the two gradients are read and dx is written, blended with its old
   content through beta. Here the description belongs to the result, and dy1 and dy2 must agree
   with it. */
int yew_x86_split2_backward(void *ctx, const void *alpha, const void *dy1, const void *dy2,
                            const void *beta, const yew_x86_desc *dx_desc, void *dx);

/* Normalisation operators */

typedef struct yew_x86_bn_param_t {
  float eps;
  uint8_t moving_average;
  float decay;
  /* Decides whether the forward reads its stats array. When set, stats must hold 2 C values: for 3
     channels the means are at 0 to 2 and the variances at 3 to 5. */
  uint8_t use_stored_stats;
} yew_x86_bn_param_t;
typedef struct yew_x86_batch_norm_param_t {
  float eps;
  /* Applied to the factor at each forward with batch statistics. Starting from 0 with 0.9, the
     factor goes 1, 1.9, 2.71 and approaches 1 / (1 - 0.9) = 10. The factor is thus state that the
     caller keeps between calls. */
  float moving_average_fraction;
  /* Selects between the two gradient formulas of yew_x86_batch_norm_backward and decides whether
     the forward updates the factor. Use the same setting for a forward and its backward, or the
     gradient belongs to another function. */
  uint8_t use_global_stats;
} yew_x86_batch_norm_param_t;
typedef struct yew_x86_lrn_param_t {
  uint64_t local_size;
  /* Part of the normalisation formula, as is beta below. The alpha and beta pointers of
     yew_x86_lrn_forward are separate values that blend the result into the output. */
  float alpha;
  float beta;
  float k;
  /* Last in the record but first in yew_x86_lrn_param_set and yew_x86_lrn_param_get. Filling the
     record by position in the setter's order would put the values in the wrong fields. */
  int32_t region;
} yew_x86_lrn_param_t;
typedef struct yew_x86_normalize_param_t {
  float coefficient;
  int32_t mode;
} yew_x86_normalize_param_t;

int yew_x86_bn_param_create(yew_x86_bn_param_t **out);
int yew_x86_bn_param_destroy(yew_x86_bn_param_t *p);
int yew_x86_bn_param_copy(const yew_x86_bn_param_t *src, yew_x86_bn_param_t *dst);
/* decay comes before moving_average here, but after it in the record. A positional initialiser
   written in this order would store a decay of 0.9 in the uint8_t field, where it becomes 0. */
int yew_x86_bn_param_set(yew_x86_bn_param_t *p, float eps, float decay, uint8_t moving_average,
                         uint8_t use_stored_stats);
int yew_x86_bn_param_get(const yew_x86_bn_param_t *p, float *eps, float *decay,
                         uint8_t *moving_average, uint8_t *use_stored_stats);
int yew_x86_bn_check(const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                     const yew_x86_desc *scale, const yew_x86_desc *shift,
                     const yew_x86_desc *out);
/* Adds the statistics descriptor, placed before out rather than at the end; a call changed over
   from yew_x86_bn_check needs its new argument in that position. */
int yew_x86_bn_check_stats(const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                           const yew_x86_desc *scale, const yew_x86_desc *shift,
                           const yew_x86_desc *stats, const yew_x86_desc *out);
int yew_x86_bn_workspace_size(void *ctx, const yew_x86_bn_param_t *p, const yew_x86_desc *in,
                              const yew_x86_desc *scale, const yew_x86_desc *shift,
                              const yew_x86_desc *out, size_t *size1, size_t *size2);
/* stats: C means then C variances (read with stored statistics). */
int yew_x86_bn_forward(void *ctx, const yew_x86_bn_param_t *p, const yew_x86_desc *in_desc,
                       const void *in, const yew_x86_desc *scale_desc, const void *scale,
                       const yew_x86_desc *shift_desc, const void *shift,
                       const yew_x86_desc *out_desc, void *out, const void *stats,
                       void *workspace);

int yew_x86_batch_norm_param_create(yew_x86_batch_norm_param_t **out);
int yew_x86_batch_norm_param_destroy(yew_x86_batch_norm_param_t *p);
int yew_x86_batch_norm_param_copy(const yew_x86_batch_norm_param_t *src,
                                  yew_x86_batch_norm_param_t *dst);
int yew_x86_batch_norm_param_set(yew_x86_batch_norm_param_t *p, float eps,
                                 float moving_average_fraction, uint8_t use_global_stats);
int yew_x86_batch_norm_param_get(const yew_x86_batch_norm_param_t *p, float *eps,
                                 float *moving_average_fraction, uint8_t *use_global_stats);
int yew_x86_batch_norm_check(const yew_x86_batch_norm_param_t *p, const yew_x86_desc *in,
                             const yew_x86_desc *mean, const yew_x86_desc *var,
                             const yew_x86_desc *factor, const yew_x86_desc *out);
/* Query with the same record and descriptors that the forward will get, then allocate at least
   that much. The backward's need is fixed separately at 2 C values of the data type. */
int yew_x86_batch_norm_workspace_size(void *ctx, const yew_x86_batch_norm_param_t *p,
                                      const yew_x86_desc *in, const yew_x86_desc *mean,
                                      const yew_x86_desc *var, const yew_x86_desc *factor,
                                      const yew_x86_desc *out, size_t *size);
/* Batch statistics update the factor (factor x fraction + 1). */
int yew_x86_batch_norm_forward(void *ctx, const yew_x86_batch_norm_param_t *p,
                               const void *alpha, const yew_x86_desc *in_desc, const void *in,
                               const yew_x86_desc *mean_desc, const void *mean,
                               const yew_x86_desc *var_desc, const void *var,
                               const yew_x86_desc *factor_desc, void *factor, const void *beta,
                               const yew_x86_desc *out_desc, void *out, void *workspace);
/* y: the normalised forward output; denom: per element, the denominator the forward divided by.
 * Global statistics: dx = dy / denom (0 where denom is 0). Batch statistics: dx = (dy - mean(dy)
 * - y x mean(dy x y)) / denom, the means per channel over N x H x W. Workspace: 2 C values. */
int yew_x86_batch_norm_backward(void *ctx, const yew_x86_batch_norm_param_t *p,
                                const void *alpha, const yew_x86_desc *desc, const void *y,
                                const void *dy, const void *denom, const void *beta, void *dx,
                                void *workspace);

int yew_x86_lrn_param_create(yew_x86_lrn_param_t **out);
int yew_x86_lrn_param_destroy(yew_x86_lrn_param_t *p);
int yew_x86_lrn_param_copy(const yew_x86_lrn_param_t *src, yew_x86_lrn_param_t *dst);
int yew_x86_lrn_param_set(yew_x86_lrn_param_t *p, int32_t region, uint64_t local_size,
                          float alpha, float beta, float k);
int yew_x86_lrn_param_get(const yew_x86_lrn_param_t *p, int32_t *region, uint64_t *local_size,
                          float *alpha, float *beta, float *k);
int yew_x86_lrn_check(const yew_x86_lrn_param_t *p, const yew_x86_desc *in,
                      const yew_x86_desc *out);
/* The two sizes belong to workspace1 and workspace2 of the forward, in that order. The backward
   needs a different amount, counted in values and not bytes: a float tensor of 1 x 3 x 4 x 4 has
   48 elements, so it needs 144 values or 576 bytes. */
int yew_x86_lrn_workspace_size(void *ctx, const yew_x86_lrn_param_t *p, const yew_x86_desc *in,
                               const yew_x86_desc *out, size_t *size1, size_t *size2);
int yew_x86_lrn_forward(void *ctx, const yew_x86_lrn_param_t *p, const void *alpha,
                        const yew_x86_desc *in_desc, const void *in, const void *beta,
                        const yew_x86_desc *out_desc, void *out, void *workspace1,
                        void *workspace2);
/* dx = alpha x the gradient of the forward (x its input, y its output, dy the output gradient)
 * + beta x dx; workspace: 3 x element count values. 1 for another region, 2 for another type. */
int yew_x86_lrn_backward(void *ctx, const yew_x86_lrn_param_t *p, const void *alpha,
                         const yew_x86_desc *desc, const void *x, const void *y, const void *dy,
                         const void *beta, void *dx, void *workspace);

int yew_x86_normalize_param_create(yew_x86_normalize_param_t **out);
int yew_x86_normalize_param_destroy(yew_x86_normalize_param_t *p);
int yew_x86_normalize_param_set(yew_x86_normalize_param_t *p, float coefficient, int32_t mode);
int yew_x86_normalize_param_get(const yew_x86_normalize_param_t *p, float *coefficient,
                                int32_t *mode);
/* dims is written without a capacity argument, so its length is the caller's responsibility. */
int yew_x86_normalize_output_shape(const yew_x86_normalize_param_t *p, const yew_x86_desc *in,
                                   int64_t *ndims, int64_t *dims);
int yew_x86_normalize_check_args(void *ctx, const yew_x86_normalize_param_t *p,
                                 const yew_x86_desc *in, const yew_x86_desc *out);
int yew_x86_normalize_forward(void *ctx, const yew_x86_normalize_param_t *p,
                              const yew_x86_desc *in_desc, const void *in,
                              const yew_x86_desc *out_desc, void *out);

/* Softmax, reduce, GetSum and MovingAvg operators */

/* algorithm 0 fast, 1 accurate (maximum subtracted); mode 0 instance, 1 channel. */
int yew_x86_softmax_check(int algorithm, int mode, const yew_x86_desc *in,
                          const yew_x86_desc *out);
/* The result is in bytes. Pass the algorithm and mode that the forward will use, because the
   accurate variant has an additional step and the need may differ. */
int yew_x86_softmax_workspace_size(void *ctx, int algorithm, int mode, const yew_x86_desc *in,
                                   const yew_x86_desc *out, size_t *bytes);
/* Subtracting the maximum leaves the result unchanged mathematically, since the common factor
   cancels, but avoids overflow. For inputs 1000 and 1001, e^1000 exceeds the float range; after
   the subtraction they are -1 and 0 and give about 0.269 and 0.731. */
int yew_x86_softmax_forward(void *ctx, int algorithm, int mode, const void *alpha,
                            const yew_x86_desc *in_desc, const void *in, const void *beta,
                            const yew_x86_desc *out_desc, void *out, void *workspace);
/* Softmax gradients need the forward's output: dx[j] = y[j] x (dy[j] - sum of y x dy). For y =
   0.25, 0.75 and dy = 1, 0 the sum is 0.25 and the gradient is 0.1875, -0.1875. The untyped
   argument between dy and beta must keep its place, as leaving it out would shift the ones after
   it. */
int yew_x86_softmax_backward(void *ctx, int algorithm, int mode, const void *alpha,
                             const yew_x86_desc *y_desc, const void *y,
                             const yew_x86_desc *dy_desc, const void *dy, const void *unused,
                             const void *beta, const yew_x86_desc *dx_desc, void *dx);
int yew_x86_reduce_check(int axis, int mode, const yew_x86_desc *in, const yew_x86_desc *out);
/* Takes no mode, so the shape follows from the axis and the input alone; it can be asked before
   the kind of reduction is chosen. */
int yew_x86_reduce_output_shape(int axis, const yew_x86_desc *in, int64_t *ndims,
                                int64_t *dims);
/* Has the forward's arguments without the data pointers. Keep axis, mode and descriptors identical
   in both calls. */
int yew_x86_reduce_prepare(void *ctx, int axis, int mode, const yew_x86_desc *in,
                           const yew_x86_desc *out);
int yew_x86_reduce_forward(void *ctx, int axis, int mode, const yew_x86_desc *in_desc,
                           const void *in, const yew_x86_desc *out_desc, void *out);
/* Small sums are dropped by the kernel: a row of 0.2 and 0.3 sums to 0.5, below 1, and contributes
   0, while a row of 2 and 3 contributes 5. */
int yew_x86_get_sum_forward(void *ctx, const void *alpha, const yew_x86_desc *in_desc,
                            const void *in, const void *beta, const yew_x86_desc *out_desc,
                            void *out);
int yew_x86_get_sum_prepare(void *ctx, const yew_x86_desc *in, const yew_x86_desc *out);

/* The family has a setter but no getter; code that needs the factor back reads the field. */
typedef struct yew_x86_moving_avg_param {
  float factor;
} yew_x86_moving_avg_param;
int yew_x86_moving_avg_param_create(yew_x86_moving_avg_param **out);
int yew_x86_moving_avg_param_destroy(yew_x86_moving_avg_param *p);
/* Needs a record that already exists, so call yew_x86_moving_avg_param_create first and pass the
   record on to the check and shape functions afterwards. */
int yew_x86_moving_avg_param_set(yew_x86_moving_avg_param *p, float factor);
int yew_x86_moving_avg_check(const yew_x86_moving_avg_param *p, const yew_x86_desc *in,
                             const yew_x86_desc *out);
int yew_x86_moving_avg_output_shape(const yew_x86_moving_avg_param *p, const yew_x86_desc *in,
                                    int64_t *ndims, int64_t *dims);

#ifdef __cplusplus
}
#endif

#endif
