/*
 * pelora_aux: frame operations over host kernels (crop, resize, rotate, flip, warps and more).
 *
 * Conventions
 * - Every operation returns an int status: 0 success, -1 invalid arguments, -4 failure
 *   (allocation, or a destination that does not match), -1000 not supported, or a status passed
 *   on from a frame function of pelora.
 * - A destination handle is the address of a frame pointer. When it holds NULL the operation
 *   allocates the destination (the source's memory type, the operation's format and size,
 *   default strides) and stores it there; when the operation then fails, that frame is freed and
 *   the handle is NULL again. A destination the caller gives needs the source's memory type and
 *   format and at least the required size; it is written and never freed.
 * - Frames in device memory are processed on host copies (one download per input, one upload of
 *   the result).
 * - Results take the source's reserved and user values and, when they have no extra-info buffer,
 *   a duplicate of the source's.
 * - No operation keeps state; calls on different frames may run on different threads.
 */
#ifndef PELORA_AUX_H
#define PELORA_AUX_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_frame.h"
#include "pelora/pelora_objects.h" /* pelora_array_t */
#include "pelora/pelon_types.h"    /* pelora_size2d_t, pelora_point2i_t, pelora_point2f_t */
#include "pelora/pelora_tensor.h" /* pelora_tensor_color_e */

PELORA_BEGIN_DECLS

/* Clockwise turns of pelora_frame_rotate. */
typedef enum pelora_rotate_type_e {
  PELORA_ROTATE_90 = 0,
  PELORA_ROTATE_180 = 1,
  PELORA_ROTATE_270 = 2
} pelora_rotate_type_e;

/* Border types of the filtering operations. */
typedef enum pelora_border_type_e {
  PELORA_BORDER_CONSTANT = 0,
  PELORA_BORDER_REPLICATE = 1,
  PELORA_BORDER_REFLECT = 2,
  PELORA_BORDER_REFLECT_101 = 3
} pelora_border_type_e;

/* Identity: constant texts owned by the library. */
PELORA_API const char *pelora_aux_version(void);
PELORA_API const char *pelora_aux_revision(void);
PELORA_API const char *pelora_aux_meta(void);

/* Table-dispatched operations. */

/* Resizes to size; the source's own size is a plain copy. */
PELORA_API int pelora_frame_resize(const pelora_frame_t *src, pelora_frame_t **dst,
                                   pelora_size2d_t size);
/* Resizes to the source's sides times scale (> 0), truncated. */
PELORA_API int pelora_frame_scale(const pelora_frame_t *src, pelora_frame_t **dst, float scale);
/* Turns clockwise by a pelora_rotate_type_e; quarter turns swap width and height. */
PELORA_API int pelora_frame_rotate(const pelora_frame_t *src, pelora_frame_t **dst, int rotate);
/* Warps into an existing frame of the source's format and memory type; the matrix maps each
   destination pixel to the source position it samples (2x3 or 3x3, row-major). Outside pixels
   take border_value (0 for the forms without it). */
PELORA_API int pelora_frame_warpaffine(const pelora_frame_t *src, pelora_frame_t *dst,
                                       const float matrix[6]);
PELORA_API int pelora_frame_warpaffine_with_border(const pelora_frame_t *src, pelora_frame_t *dst,
                                                   const float matrix[6], uint8_t border_value);
PELORA_API int pelora_frame_warpperspective(const pelora_frame_t *src, pelora_frame_t *dst,
                                            const float matrix[9]);
PELORA_API int pelora_frame_warpperspective_with_border(const pelora_frame_t *src,
                                                        pelora_frame_t *dst,
                                                        const float matrix[9],
                                                        uint8_t border_value);
/* Converts into pixfmt (a pelora_pixfmt_e). A given destination needs the source's memory type,
   the target format and exactly the source's size. Without one, the same format gives a new
   record sharing the source's pixels, and NV12, NV21 or YU12 to GRAY a GRAY record over the
   source's luma plane (writing into it changes the source). Unsupported pairs give -1000. */
PELORA_API int pelora_frame_cvt_color(const pelora_frame_t *src, pelora_frame_t **dst,
                                      uint32_t pixfmt);
/* Histogram equalisation of a gray frame. */
PELORA_API int pelora_frame_equalize_hist(const pelora_frame_t *src, pelora_frame_t **dst);

/* Fills param->tensor (NCHW, uint8 or float32) with one sample per frame: mode 0 puts each frame
   unchanged at its sample's top-left corner, channels in the order of param->color, each value
   (pixel - mean) / std, and the pad triple of the frame where the frame does not reach. Triples
   are given in R, G, B order. The caller's frames are only read; *param->workspace may be
   replaced by a 1024-byte buffer in the frames' memory type. 0, or -1 for a NULL record, tensor,
   frame list or workspace handle, an unknown colour, frames in several memory types or a frame
   that cannot be made to suit the colour; -1000 for an element type other than uint8 and
   float32. */
PELORA_API int pelora_frame_transform_to_tensor(const pelora_transform_param_t *param);

/* Crops. */

/* Copies the region; parts outside the source leave the destination as it was (zero when the
   call allocated it). A region wholly outside fails. */
PELORA_API int pelora_frame_crop(const pelora_frame_t *src, pelora_frame_t **dst,
                                 const pelora_area2d_t *roi);
/* count crops of sources of one format, size and memory type; the destinations are all given or
   all NULL, and on a failure the ones the call allocated are all freed. */
PELORA_API int pelora_frame_crop_batch(const pelora_frame_t *const *src, size_t count,
                                       pelora_frame_t **dst, const pelora_area2d_t *roi);

/* Direct operations. */

/* Mirrors: code 0 the row order, > 0 each row, < 0 both. gray, rgb24, bgr24, bgra, argb. */
PELORA_API int pelora_frame_flip(const pelora_frame_t *src, pelora_frame_t **dst, int flip_code);
/* Maximum (dilate) or minimum (erode) over the mask's non-zero elements (kernel_size.width x
   kernel_size.height bytes, row-major, centred on element (height/2, width/2)); samples outside
   the frame read as the low 8 bits of border_value, whatever border_type. Sides below 1 give -1.
   The destination may be the source. gray, rgb24, bgr24, bgra, argb. */
PELORA_API int pelora_frame_dilate(const pelora_frame_t *src, pelora_size2d_t kernel_size,
                                   const uint8_t *kernel, pelora_frame_t **dst, int border_type,
                                   int border_value);
PELORA_API int pelora_frame_erode(const pelora_frame_t *src, pelora_size2d_t kernel_size,
                                  const uint8_t *kernel, pelora_frame_t **dst, int border_type,
                                  int border_value);
/* Every outer and hole border of the non-zero pixels of a gray frame, with every traced point:
   *contours gets an array (type 64) of point arrays (type 8, pelora_point2i_t, x = column +
   offset.x, y = row + offset.y), NULL when there are none; *hierarchy is NULL. mode and method
   are not read. The caller frees each inner array, then the outer one. -1000 for other formats,
   -4 when memory runs out (both outputs NULL). */
PELORA_API int pelora_frame_find_contours(const pelora_frame_t *src, int mode, int method,
                                          pelora_point2i_t offset, pelora_array_t **contours,
                                          pelora_array_t **hierarchy);

/* Transform estimation. Matrices are nine floats, row-major; a homography maps (x, y) to
   (m0 x + m1 y + m2, m3 x + m4 y + m5) / (m6 x + m7 y + m8). Nothing is written for NULL
   arguments or too few pairs (logged). */

/* The affine matrix mapping the three src points onto dst, and its inverse. */
PELORA_API void pelora_find_affine_transform(const pelora_point2f_t *src,
                                             const pelora_point2f_t *dst, float matrix[9],
                                             float inverse[9]);
/* Least-squares [a, b, tx, -b, a, ty, 0, 0, 1] for count >= 2 pairs. */
PELORA_API void pelora_find_rigid_transform(const pelora_point2f_t *src,
                                            const pelora_point2f_t *dst, int count,
                                            float matrix[9]);
/* The same model for three pairs, and its inverse. */
PELORA_API void pelora_find_similarity_transform(const pelora_point2f_t *src,
                                                 const pelora_point2f_t *dst, float matrix[9],
                                                 float inverse[9]);
/* The matrix mapping each src point onto the dst point of the same index (note the order): the
   model above when similarity is non-zero (count >= 2), else a perspective fit (count >= 4)
   whose last entry is in general not 1. Always 0. */
PELORA_API int pelora_find_homography(int count, const pelora_point2f_t *dst,
                                      const pelora_point2f_t *src, int similarity,
                                      float matrix[9]);

/* Copies the source into the middle of dst (at least the source's size, same format and memory
   type) and fills the margins by a pelora_border_type_e (constant: border_value); margins wider
   than the image reflect again. gray, rgb24, bgr24, bgra, argb. */
PELORA_API int pelora_frame_pad(const pelora_frame_t *src, pelora_frame_t *dst, int border_type,
                                uint8_t border_value);
/* Sum (normalize 0) or mean of the kernel_size window around each pixel, per channel; kernel
   sides of at least 1, even sides reaching one pixel further up and left. Formats as pad. */
PELORA_API int pelora_frame_box_filter(const pelora_frame_t *src, pelora_size2d_t kernel_size,
                                       int normalize, int border_type, pelora_frame_t **dst);
/* Marks gray pixels against the mean of their block (method 0 box, 1 Gaussian of an odd size)
   minus delta: type 0 marks source - mean > -ceil(delta), type 1 source - mean <= -floor(delta).
   Marked pixels get max_value (255 at most, truncated; negative: all zero), others 0. Block
   sizes 2..15; the means use replicated borders. */
PELORA_API int pelora_frame_adaptive_threshold(const pelora_frame_t *src, double max_value,
                                               int adaptive_method, int threshold_type,
                                               int block_size, double delta, int border_type,
                                               pelora_frame_t **dst);

/* Statistics and intensity. */

/* Mean and population standard deviation of the pixels whose mask byte is non-zero (mask rows
   mask_stride >= width bytes apart, NULL for all pixels): per channel when per_channel is
   non-zero (three results for rgb24 and bgr24, four for bgra and argb), else one over all channel
   values; gray frames always give one. Sums are single precision in pixel order; no counted
   pixel gives NaN. gray, bgr24, bgra, rgb24, argb (others -1000). */
PELORA_API int pelora_frame_mean_stddev(const pelora_frame_t *src, float *mean, float *stddev,
                                        int mask_stride, const uint8_t *mask, int per_channel);

PELORA_END_DECLS

#endif
