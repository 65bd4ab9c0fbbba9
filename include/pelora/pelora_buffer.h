/* Buffers: reference-counted blocks of bytes in host memory or in a device's memory. */
#ifndef PELORA_BUFFER_H
#define PELORA_BUFFER_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_device.h"

PELORA_BEGIN_DECLS

/* Opaque. Every memory operation goes through the device table of the buffer's binding. */
typedef struct pelora_buffer_t pelora_buffer_t;
/* Opaque handle of an asynchronous copy, from copy_async or copy2D_async to copy_await. */
typedef struct pelora_buffer_async_t pelora_buffer_async_t;

/* Runs when the last reference goes, before the record is freed. */
typedef void (*pelora_buffer_release_t)(void *release_arg, pelora_buffer_t *buffer);

/* Memory types (pelora_mem_type_e): 0 takes the host binding, 1 the device bound to the calling
   thread; other values fail with "Invalid device type!", 1 on a thread without a device with
   "Device environment not initialized!". */

/* Zero-filled device memory of size bytes; size 0 gives an empty buffer (no data). NULL on
   failure. */
PELORA_API pelora_buffer_t *pelora_buffer_alloc(uint64_t size, int mem_type);
/* A buffer over the caller's memory; release (may be NULL) runs with release_arg when the last
   reference goes. NULL when exactly one of data and size is zero. */
PELORA_API pelora_buffer_t *pelora_buffer_make(void *data, uint64_t size, int mem_type,
                                               pelora_buffer_release_t release,
                                               void *release_arg);
/* One more reference; NULL stays NULL. */
PELORA_API pelora_buffer_t *pelora_buffer_ref(pelora_buffer_t *buffer);
/* Drops one reference and clears *buffer; returns the references left, -1 for NULL. */
PELORA_API int pelora_buffer_free(pelora_buffer_t **buffer);
/* A new buffer of the same size and memory type holding a copy. */
PELORA_API pelora_buffer_t *pelora_buffer_duplicate(const pelora_buffer_t *buffer);
/* A view of length bytes at offset on the same device; it keeps the parent alive. NULL when the
   range is empty or leaves the parent's size. */
PELORA_API pelora_buffer_t *pelora_buffer_slice(pelora_buffer_t *buffer, uint64_t offset,
                                                uint64_t length);
/* A view of the same bytes in the other memory type through the device's map slot; it keeps the
   parent alive. NULL when the device cannot map. */
PELORA_API pelora_buffer_t *pelora_buffer_map(pelora_buffer_t *buffer);

/* Accessors; each accepts NULL. */
PELORA_API void *pelora_buffer_raw_pointer(const pelora_buffer_t *buffer);
PELORA_API uint64_t pelora_buffer_size(const pelora_buffer_t *buffer);
PELORA_API uint64_t pelora_buffer_capacity(const pelora_buffer_t *buffer);
PELORA_API int pelora_buffer_get_ref_cnt(const pelora_buffer_t *buffer);
/* The buffer's own copy of its binding, valid while the buffer lives. */
PELORA_API const pelora_dev_hdl_t *pelora_buffer_dev_hdl(const pelora_buffer_t *buffer);
/* 0 when the device is "host", 1 for any other device, -1 for NULL. */
PELORA_API int pelora_buffer_mem_type(const pelora_buffer_t *buffer);
PELORA_API int pelora_buffer_mem_device_id(const pelora_buffer_t *buffer);
PELORA_API const char *pelora_buffer_mem_device_name(const pelora_buffer_t *buffer);

/* Sets the size, growing the block when needed (the old contents are kept; earlier raw pointers
   are stale after a growth). */
PELORA_API int pelora_buffer_resize(pelora_buffer_t *buffer, uint64_t size);
/* Gives spare capacity of device-allocated memory back; -1000 for views and caller memory. */
PELORA_API int pelora_buffer_shrink(pelora_buffer_t *buffer);
/* Fills size bytes with the byte value. */
PELORA_API int pelora_buffer_set(pelora_buffer_t *buffer, int value);
/* Appends the source's bytes, growing the capacity to max(128, 2 x the size needed). A failure
   leaves the destination as it was. */
PELORA_API int pelora_buffer_append(pelora_buffer_t *dst, const pelora_buffer_t *src);
/* As append; on success also drops the caller's reference on the source and clears *src. */
PELORA_API int pelora_buffer_append_and_free(pelora_buffer_t *dst, pelora_buffer_t **src);
/* As append, from size bytes at data in the destination's own memory. */
PELORA_API int pelora_buffer_append_data(pelora_buffer_t *dst, const void *data, uint64_t size);

/* Copies, source first. The device that performs a copy and the kind it is given: the source's
   device with kind 3 when both sides share a binding instance, else the destination's device
   with kind 1 when the destination is not on the host, else the source's device with kind 2.
   Two host sides of different instances are not copied (-1). A failed copy leaves the
   destination's size unchanged. */

/* Destination size becomes the source size; -3 when it exceeds the destination's capacity. */
PELORA_API int pelora_buffer_copy(const pelora_buffer_t *src, pelora_buffer_t *dst);
/* rows rows of width bytes, from src + src_offset + src_row x src_pitch to the same place of dst;
   each side's whole extent must lie within it (the source's size, the destination's capacity),
   else "Destination buffer insufficient!" and -1. Destination size becomes dst_pitch x rows. */
PELORA_API int pelora_buffer_copy2D(const pelora_buffer_t *src, uint64_t src_offset,
                                    uint64_t src_row, uint64_t src_pitch, pelora_buffer_t *dst,
                                    uint64_t dst_offset, uint64_t dst_row, uint64_t dst_pitch,
                                    uint64_t width, uint64_t rows);
/* Start a copy; *handle receives the handle (NULL on failure). Devices without asynchronous
   slots copy at once and hand out a completed handle. The destination size is final after
   pelora_buffer_copy_await. */
PELORA_API int pelora_buffer_copy_async(const pelora_buffer_t *src, pelora_buffer_t *dst,
                                        pelora_buffer_async_t **handle);
PELORA_API int pelora_buffer_copy2D_async(const pelora_buffer_t *src, uint64_t src_offset,
                                          uint64_t src_row, uint64_t src_pitch,
                                          pelora_buffer_t *dst, uint64_t dst_offset,
                                          uint64_t dst_row, uint64_t dst_pitch, uint64_t width,
                                          uint64_t rows, pelora_buffer_async_t **handle);
/* Waits for the copy and frees the handle (in every case but NULL, which gives -2); the
   destination is stored through dst when it is not NULL. */
PELORA_API int pelora_buffer_copy_await(pelora_buffer_async_t *handle, pelora_buffer_t **dst);

PELORA_END_DECLS

#endif
