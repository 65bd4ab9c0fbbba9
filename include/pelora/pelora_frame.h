/* Frames, pixel formats and frame pools. */
#ifndef PELORA_FRAME_H
#define PELORA_FRAME_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_buffer.h"
#include "pelora/pelora_mempool.h"

PELORA_BEGIN_DECLS

/* Pixel formats: FourCC-style codes, the four bytes in memory order with the first byte lowest. */
typedef enum pelora_pixfmt_e {
  PELORA_PIXFMT_NONE = 0,
  PELORA_PIXFMT_GRAY = 0x59455247,     /* 'G' 'R' 'E' 'Y', 1 plane, 1 byte per pixel */
  PELORA_PIXFMT_GRAY16LE = 0x10003159, /* 'Y' '1' 0 16, 1 plane, 2 bytes */
  PELORA_PIXFMT_GRAY16BE = 0x59310010, /* 16 0 '1' 'Y', 1 plane, 2 bytes */
  PELORA_PIXFMT_BGR24 = 0x18524742,    /* 'B' 'G' 'R' 24, 1 plane, 3 bytes */
  PELORA_PIXFMT_RGB24 = 0x18424752,    /* 'R' 'G' 'B' 24, 1 plane, 3 bytes */
  PELORA_PIXFMT_BGRA = 0x41524742,     /* 'B' 'G' 'R' 'A', 1 plane, 4 bytes */
  PELORA_PIXFMT_ARGB = 0x42475241,     /* 'A' 'R' 'G' 'B', 1 plane, 4 bytes */
  PELORA_PIXFMT_NV12 = 0x3231564E,     /* luma, interleaved UV; even width and height */
  PELORA_PIXFMT_NV21 = 0x3132564E,     /* luma, interleaved VU; even width and height */
  PELORA_PIXFMT_YU12 = 0x32315559,     /* luma, U, V; even width and height */
  PELORA_PIXFMT_AFBC = 0x43424641      /* header, body; strides multiples of 16 */
} pelora_pixfmt_e;

/* A rectangle: left and top edge, extents. */
typedef struct pelora_area2d_t {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
} pelora_area2d_t;

PELORA_STATIC_ASSERT(sizeof(pelora_area2d_t) == 16, "pelora_area2d_t layout");

/* An image over one pixel buffer. Several records may share the buffer (ref, roi, map, pools);
   a record owns only its two references. */
typedef struct pelora_frame_t {
  uint32_t pixfmt;    /* pelora_pixfmt_e */
  int32_t width;
  int32_t height;
  /* Bytes per row of planes 0, 1, 2 and a fourth value carried along; AFBC: width stride, height
     stride, width, height. */
  int32_t stride[4];
  int64_t plane_num;  /* planes in use: 1, 2 or 3 */
  uint8_t *plane[4];  /* first row of each plane; NULL beyond plane_num */
  int64_t reserved;   /* carried, never interpreted: -1 from the creators, 0 in pool frames */
  int64_t user_value; /* the creator's value; copies carry it; -1 in pool frames */
  pelora_buffer_t *buffer;     /* pixels; one reference per record */
  pelora_buffer_t *extra_info; /* side data or NULL; one reference per record */
} pelora_frame_t;

PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, pixfmt) == 0, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, width) == 4, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, height) == 8, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, stride) == 12, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, plane_num) == 32, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, plane) == 40, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, reserved) == 72, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, user_value) == 80, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, buffer) == 88, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_frame_t, extra_info) == 96, "pelora_frame_t layout");
PELORA_STATIC_ASSERT(sizeof(pelora_frame_t) == 104, "pelora_frame_t layout");

/* Opaque handle of an asynchronous frame copy, from copy_async to copy_await. */
typedef struct pelora_frame_async_t pelora_frame_async_t;

/* Layout sizes are computed in 64 bits; a layout of this many bytes or more is invalid. */
#define PELORA_FRAME_MAX_SIZE (1ll << 40)

/* Layout rule. Zero strides take the format's defaults: plane 0 width x bytes per pixel; NV12 and
   NV21 chroma the same; YU12 chroma half of it. Strides of planes the format does not have become
   0. Invalid: a side <= 0, a negative stride, a stride below its plane's row bytes, an unknown
   format, a size of PELORA_FRAME_MAX_SIZE or more. AFBC: strides {width stride, height stride}
   default to the sides rounded up to 16, must be multiples of 16 (else an error message) and at
   least the sides; they become {ws, hs, width, height} and the size is ws x hs x 2. */

/* Creation (memory type 0 host, 1 the calling thread's device). NV12, NV21 and YU12 need an even
   width and height. stride may be NULL for all defaults; the caller's array is not changed. */

/* All planes in one new zero-filled buffer; NULL on failure. */
PELORA_API pelora_frame_t *pelora_frame_alloc(int mem_type, uint32_t pixfmt, int32_t width,
                                              int32_t height, const int32_t stride[4],
                                              int64_t user_value);
/* A frame over caller memory of the layout size at data; release (may be NULL) runs with
   release_arg when the pixel buffer's last reference goes. NULL on failure. */
PELORA_API pelora_frame_t *pelora_frame_make(int mem_type, uint32_t pixfmt, void *data,
                                             int32_t width, int32_t height,
                                             const int32_t stride[4], int64_t user_value,
                                             pelora_buffer_release_t release, void *release_arg);
/* A frame over a block of the pool, on the pool's device. The completed strides are written back
   into stride (which may be NULL). NULL when the pool cannot supply the block. */
PELORA_API pelora_frame_t *pelora_mempool_get_frame(pelora_mempool_t *pool, uint32_t pixfmt,
                                                    int32_t width, int32_t height,
                                                    int32_t stride[4], int64_t user_value);
/* A new record with the same fields sharing buffer and extra_info; NULL for NULL or a frame
   without pixel buffer. */
PELORA_API pelora_frame_t *pelora_frame_ref(const pelora_frame_t *frame);
/* A new shared record viewing the rectangle clipped to the frame. NV12, NV21, YU12 and AFBC round
   the left and right edges, the top and the height down to even. NULL when the clipped region is
   empty. */
PELORA_API pelora_frame_t *pelora_frame_roi(const pelora_frame_t *frame, pelora_area2d_t rect);
/* A new record over the pixel buffer mapped into the other memory type; NULL when the device
   cannot map. */
PELORA_API pelora_frame_t *pelora_frame_map(const pelora_frame_t *frame);
/* Drops the record's references, frees it and clears *frame; nothing for NULL. */
PELORA_API void pelora_frame_free(pelora_frame_t **frame);
/* A copy in a new frame of the same memory type; NULL on failure. */
PELORA_API pelora_frame_t *pelora_frame_duplicate(const pelora_frame_t *frame);

/* Copies. *dst NULL: a destination like the source is allocated in the source's memory type and
   stored there (freed again when the copy fails). A given destination needs the source's format
   and at least its width and height; the source's width x height pixels land in its top left
   corner, its own width and height are kept. On success it takes the source's reserved and
   user_value and a duplicate of its extra info (its old extra info is released). Planes are
   copied by the devices of the two pixel buffers. */

/* 0; -1 for bad arguments or a destination that does not match (with a message); -3 when no
   destination can be allocated; -1000 for an AFBC copy into another format; a device status. */
PELORA_API int pelora_frame_copy(const pelora_frame_t *src, pelora_frame_t **dst);
/* Starts every plane copy; *handle receives the handle. The source and destination must live
   until pelora_frame_copy_await, which completes the destination. -1000 for AFBC. */
PELORA_API int pelora_frame_copy_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                       pelora_frame_async_t **handle);
/* Waits for every plane copy and frees the handle; the destination is stored through dst when it
   is not NULL. -2 for NULL. */
PELORA_API int pelora_frame_copy_await(pelora_frame_async_t *handle, pelora_frame_t **dst);
/* Host to device and device to host. *dst NULL: a mapped view of the source when the device can
   map, else a new frame in the target memory (the calling thread's device for upload). A given
   destination must be in the target memory (-4). -1 for a source in the wrong memory (with a
   message), -4 when no destination can be made, else the copy's status. */
PELORA_API int pelora_frame_upload(const pelora_frame_t *src, pelora_frame_t **dst);
PELORA_API int pelora_frame_download(const pelora_frame_t *src, pelora_frame_t **dst);
/* As above without messages; a mapped view comes with a handle that has nothing to wait for. */
PELORA_API int pelora_frame_upload_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                         pelora_frame_async_t **handle);
PELORA_API int pelora_frame_download_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                           pelora_frame_async_t **handle);
/* Every pixel byte becomes value (the bytes of width x height of each plane; padding of strided
   rows is left alone) through the pixel buffer's device. 0 or the device status (one fill for a
   packed frame); -1 for NULL; -1000 for AFBC; -4 when a row of a strided frame fails. */
PELORA_API int pelora_frame_reset(pelora_frame_t *frame, int value);

/* Queries. */

/* The layout size of the frame's format, size and strides; 0 for NULL, -1 for an invalid one. */
PELORA_API int64_t pelora_frame_size(const pelora_frame_t *frame);
/* The layout size, -1 for an invalid layout; stride (read only) may be NULL for all defaults. */
PELORA_API int64_t pelora_frame_inferred_size(uint32_t pixfmt, int32_t width, int32_t height,
                                              const int32_t stride[4]);
/* 1 when the planes are tightly packed one after the other, else 0 (also for NULL). */
PELORA_API int pelora_frame_is_contiguous(const pelora_frame_t *frame);
/* Memory type of the pixel buffer; -1 for NULL. */
PELORA_API int pelora_frame_mem_type(const pelora_frame_t *frame);
/* Reference count of the pixel buffer; 0 for NULL. */
PELORA_API int pelora_frame_get_ref_cnt(const pelora_frame_t *frame);
/* Bytes per pixel of plane 0 and planes of the format; 0 for unknown codes. */
PELORA_API int pelora_frame_pixel_size(uint32_t pixfmt);
PELORA_API int pelora_frame_plane_num(uint32_t pixfmt);
/* "gray", "gray16le", "gray16be", "bgr24", "rgb24", "bgra", "argb", "nv12", "nv21", "yu12",
   "afbc"; "none" for other codes. */
PELORA_API const char *pelora_frame_pixfmt_to_string(uint32_t pixfmt);
/* The code of an exact, case-sensitive name; 0 for NULL and unknown names ("none" included). */
PELORA_API uint32_t pelora_frame_string_to_pixfmt(const char *name);

/* Side data. attach: -1 when either is NULL or the frame already has extra info; else the frame
   takes a reference of its own, 0. detach: the caller takes over the frame's reference. get: no
   reference added. */
PELORA_API int pelora_frame_attach_extra_info(pelora_frame_t *frame, pelora_buffer_t *info);
PELORA_API pelora_buffer_t *pelora_frame_detach_extra_info(pelora_frame_t *frame);
PELORA_API pelora_buffer_t *pelora_frame_get_extra_info(const pelora_frame_t *frame);

/* Frame pools: pixel buffers of one layout, created lazily up to a capacity and handed out again
   once every frame over them is freed (pelora_frame_free; there is no put). Opaque. */
typedef struct pelora_frame_pool_t pelora_frame_pool_t;

/* The layout of a pool's frames. */
typedef struct pelora_video_param_t {
  uint32_t pixfmt;
  int32_t width;
  int32_t height;
  int32_t stride[4];
} pelora_video_param_t;

PELORA_STATIC_ASSERT(offsetof(pelora_video_param_t, width) == 4, "pelora_video_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_video_param_t, height) == 8, "pelora_video_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_video_param_t, stride) == 12, "pelora_video_param_t layout");
PELORA_STATIC_ASSERT(sizeof(pelora_video_param_t) == 28, "pelora_video_param_t layout");

/* A pool of at most capacity pixel buffers in the memory type: 0 host, 1 the device bound to the
   creating thread, on which every buffer of the pool is allocated whichever thread gets frames.
   The zero strides of param are completed in the caller's record. NULL for an invalid layout or
   memory type 1 on a thread without device. */
PELORA_API pelora_frame_pool_t *pelora_frame_pool_alloc(int mem_type, pelora_video_param_t *param,
                                                        uint64_t capacity);
/* A frame (reserved 0, user_value -1) over an idle or new pixel buffer; NULL for NULL or when
   every buffer is in use at capacity. */
PELORA_API pelora_frame_t *pelora_frame_pool_get(pelora_frame_pool_t *pool);
/* Ends the recycling and clears *pool; buffers still used by frames go with their last frame. */
PELORA_API void pelora_frame_pool_free(pelora_frame_pool_t **pool);
/* Buffers created so far, buffers used by frames, the capacity; 0 for NULL. */
PELORA_API uint64_t pelora_frame_pool_allocated(const pelora_frame_pool_t *pool);
PELORA_API uint64_t pelora_frame_pool_usage(const pelora_frame_pool_t *pool);
PELORA_API uint64_t pelora_frame_pool_capacity(const pelora_frame_pool_t *pool);
/* -1 for NULL. */
PELORA_API int pelora_frame_pool_mem_type(const pelora_frame_pool_t *pool);
/* The completed layout; all zero for NULL. */
PELORA_API pelora_video_param_t pelora_frame_pool_video_param(const pelora_frame_pool_t *pool);

PELORA_END_DECLS

#endif
