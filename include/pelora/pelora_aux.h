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

/* Fills param->tensor (NCHW, four axes, uint8 or float32) with one sample per frame, frames made
   to suit param->color first (each value (pixel - mean) / std, triples given in R, G, B order, pad
   values written as they are). Mode 0 puts each frame unchanged at its sample's top-left corner;
   mode 1 resizes roi i to size i there (rois and sizes required), with
   PELORA_TRANSFORM_HISTOGRAM (gray tensors only, -1000) equalising and
   PELORA_TRANSFORM_CHANNEL_NORM taking mean and std from each frame; modes 2 and 3 warp frame i
   (or its roi) by the first two rows of matrix i into size i (default the tensor's W x H). The
   caller's frames are only read; *param->workspace is created or replaced in the frames' memory
   type and grows as needed, to be kept across calls and freed by the caller. A device tensor is
   filled through a host tensor copied into it when the call ends, also after a failure.
   0; -1 for a NULL record, tensor, frame list or workspace handle, a count of 0, a rank other
   than 4, an unknown colour or mode, missing arrays, frames in several memory types or a frame
   that cannot be made to suit the colour; -1000 for an element type other than uint8 and
   float32; -4 when a step fails. */
PELORA_API int pelora_frame_transform_to_tensor(const pelora_transform_param_t *param);

/* Placement of pelora_frame_transform_to_tensor_batch. */
#define PELORA_TRANSFORM_FIT 0
#define PELORA_TRANSFORM_STRETCH 1

/* One sample from an rgb24, bgr24 (or, for gray tensors, gray) frame at element offset of a host
   tensor: clipped to H x W, padded to its right and below. uint8 elements keep the low 8 bits of
   the truncated value. -1 for NULL arguments or a sample the tensor does not hold; -1000 for a
   format that does not suit the colour, a device tensor or another element type. */
PELORA_API int pelora_frame_to_tensor(pelora_tensor_t *tensor, int32_t offset, uint32_t color,
                                      const pelora_frame_t *frame, const float mean[3],
                                      const float std[3], const float pad[3]);
/* Sample i (count = dims[0]) from roi i of frame i scaled by fit (FIT: one scale for both axes,
   the larger; STRETCH: each axis its own) to the tensor's W x H at the sample's top left, the
   rest padded with pad triple i (pads may be NULL). The scales used are stored in vertical and
   horizontal when given. Frames are used in their own format. *workspace as for
   pelora_frame_transform_to_tensor. -1 for missing arguments, a count that is not dims[0], frames
   in several memory types or a roi outside its frame; -1000 for a device tensor or an unsuitable
   format; -4 when a sample fails. */
PELORA_API int pelora_frame_transform_to_tensor_batch(
    pelora_tensor_t *tensor, uint32_t color, uint64_t count, pelora_frame_t *const *frames,
    const pelora_area2d_t *rois, int fit, const float mean[3], const float std[3],
    const float *pads, pelora_buffer_t **workspace, float *vertical, float *horizontal);

/* Image files and encoded images. Loaded frames are new host frames: gray for 1- and 2-channel
   images, rgb24 for 3- and 4-channel ones (alpha dropped); the caller frees them. */

/* NULL for a NULL path or a file that cannot be read or decoded. */
PELORA_API pelora_frame_t *pelora_frame_load(const char *path);
/* NULL for NULL bytes, a length <= 0 or undecodable bytes. */
PELORA_API pelora_frame_t *pelora_frame_load_from_memory(const uint8_t *data, int length);
/* Writes JPG (quality 100), BMP or PNG by the name's extension (".jpg", ".jpeg", ".bmp", ".png",
   any case); gray frames become one-channel PNGs, everything else is written as rgb24. -1000 for
   another extension or a frame that cannot become rgb24, -4 when writing fails. */
PELORA_API int pelora_frame_save(const pelora_frame_t *frame, const char *path);
/* As save, into a host buffer whose size becomes the encoded length; format 1 JPG, 2 BMP, 3 PNG.
   -1 for a NULL frame or a NULL or non-host buffer. */
PELORA_API int pelora_frame_encode(const pelora_frame_t *frame, int format, pelora_buffer_t *buffer);

/* NumPy .npy files (version 1.0, little-endian float32 and uint8, at most six dims). */

/* A new tensor of the file's shape in mem_type, data taken in row-major order (a short file
   leaves zeros after what it holds). NULL for a NULL path, an unreadable or malformed file,
   another element type, more than six dims or no dims, or a failed allocation. */
PELORA_API pelora_tensor_t *pelora_tensor_from_npy(const char *path, const char *name,
                                                   int mem_type);
/* Writes the tensor's elements in row-major order (strided views included). -1 for NULL, another
   element type or a shape outside its buffer; -4 when the file cannot be written. */
PELORA_API int pelora_tensor_to_npy(const pelora_tensor_t *tensor, const char *path);
/* Sample index of an N x C x H x W uint8, int8 or float32 tensor (C the format's bytes per pixel)
   as a new host frame of the colour's packed format (plane k is byte k of each pixel; float values
   keep the low 8 bits of their truncation). -1 otherwise. */
PELORA_API int pelora_tensor_to_frames(const pelora_tensor_t *tensor, uint32_t color,
                                       uint64_t index, pelora_frame_t **frame);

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
/* The adjustments copy the source into the destination first (nothing to copy when the
   destination is the source itself) and change the destination in place. The three-channel
   ones treat the first byte of a pixel as red whatever the format. */
/* Scales each byte by factor (>= 0). rgb24, bgr24. */
PELORA_API int pelora_frame_adjust_brightness(const pelora_frame_t *src, pelora_frame_t **dst,
                                              float factor);
/* Scales each byte about the mean luma by factor (>= 0). rgb24, bgr24. */
PELORA_API int pelora_frame_adjust_contrast(const pelora_frame_t *src, pelora_frame_t **dst,
                                            float factor);
/* Each byte b becomes 255 x gain x (b / 255)^gamma. gray, bgr24, bgra (alpha too), rgb24, argb. */
PELORA_API int pelora_frame_adjust_gamma(const pelora_frame_t *src, pelora_frame_t **dst,
                                         float gamma, float gain);
/* Turns the hue by shift (-0.5 to 0.5 of a full turn) through 8-bit HSV; -4 when its scratch
   memory runs out (the frame unchanged). rgb24, bgr24. */
PELORA_API int pelora_frame_adjust_hue(const pelora_frame_t *src, pelora_frame_t **dst,
                                       float shift);
/* Blends each pixel with its luma: 0 gives gray, 1 leaves it (factor >= 0). rgb24, bgr24. */
PELORA_API int pelora_frame_adjust_saturation(const pelora_frame_t *src, pelora_frame_t **dst,
                                              float factor);
/* dst = src1 x alpha + src2 x beta + gamma per value, saturated to 0..255; the sources share
   size, format and memory type. gray, bgr24, bgra, rgb24, argb. */
PELORA_API int pelora_frame_add_weighted(const pelora_frame_t *src1, float alpha,
                                         const pelora_frame_t *src2, float beta, float gamma,
                                         pelora_frame_t **dst);

PELORA_END_DECLS

#endif
