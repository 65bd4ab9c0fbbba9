// Frames: records over one pixel buffer. Creation, shared records (ref, region, mapped view),
// fills, queries and side data.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "frame_internal.h"
#include "live_objects.h"
#include "pelora/pelon_types.h"

namespace pelora::lib {

// Builds frames as heap records that point into a reference-counted pixel buffer. The creators
// share one path: layout size, record, buffer, plane pointers, then a check that the planes lie
// inside the buffer. A ref or region copies an existing record and takes references on its pixel
// buffer and side data, while a mapped frame owns a view instead of the parent's buffer.
// pelora_frame_free gives back what a record holds, whichever way it was made.
pelora_frame_t *frame_record(uint32_t pixfmt, int32_t width, int32_t height, const int32_t s[4],
                             int64_t reserved, int64_t user_value) {
  auto *f = static_cast<pelora_frame_t *>(calloc(1, sizeof(pelora_frame_t)));
  if (!f) {
    KIT_LOG(PELORA_LOG_ERR, "INSUFFICIENT MEMORY: %s\n", "pelora_frame_alloc_empty");
    return nullptr;
  }
  const PixfmtInfo *info = pixfmt_info(pixfmt);
  f->pixfmt = pixfmt;
  f->width = width;
  f->height = height;
  memcpy(f->stride, s, sizeof(f->stride));
  f->plane_num = info ? info->planes : 0;
  f->reserved = reserved;
  f->user_value = user_value;
  return f;
}

// Takes over the buffer pointer without adding a reference. Example: NV12 with stride 640 and
// height 480 puts plane 1 at 640 * 480 = 307200; YU12 with a chroma stride of 320 puts plane 2
// another 320 * 240 = 76800 bytes on, at 384000.
void plane_split(pelora_frame_t *f, pelora_buffer_t *buffer) {
  f->buffer = buffer;
  // Planes the format does not use must end up NULL: move_plane and pelora_frame_map skip them by
  // that.
  memset(f->plane, 0, sizeof(f->plane));
  uint8_t *p0 = static_cast<uint8_t *>(buffer->data);
  // Widened before multiplying, since stride times height can pass the 32-bit range.
  const int64_t luma = static_cast<int64_t>(f->stride[0]) * f->height;
  f->plane[0] = p0;
  f->plane_num = 1;
  switch (f->pixfmt) {
    case PELORA_PIXFMT_NV12:
    case PELORA_PIXFMT_NV21:
      f->plane[1] = p0 + luma;
      f->plane_num = 2;
      break;
    case PELORA_PIXFMT_YU12:
      // The chroma plane holds height / 2 rows, which is also what the layout size counts.
      f->plane[1] = p0 + luma;
      f->plane[2] = f->plane[1] + static_cast<int64_t>(f->stride[1]) * (f->height / 2);
      f->plane_num = 3;
      break;
    case PELORA_PIXFMT_AFBC:
      // The header: width stride x height stride / 16 bytes.
      f->plane[1] = p0 + static_cast<int64_t>(f->stride[1]) * f->stride[0] / 16;
      f->plane_num = 2;
      break;
    default:
      break;
  }
}

}  // namespace pelora::lib

using namespace pelora::lib;

namespace {

// The steps every creator shares; buffer_of makes the pixel buffer of the layout size.
template <typename BufferOf>
pelora_frame_t *create(const char *fn, uint32_t pixfmt, int32_t width, int32_t height, int32_t s[4],
                       int64_t user_value, BufferOf buffer_of) {
  if (is_420(pixfmt) && ((width & 1) || (height & 1))) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] NV21/NV12/YU12 's width and height must be even!\n", fn);
    return nullptr;
  }
  // s is passed writable and the record is built from it afterwards, so the record stores the
  // strides the layout settled on.
  const int64_t size = frame_layout(pixfmt, width, height, s);
  if (size <= 0) return nullptr;
  // The record comes before the buffer, so a failure here leaves no buffer to give back.
  pelora_frame_t *f = frame_record(pixfmt, width, height, s, -1, user_value);
  if (!f) return nullptr;
  pelora_buffer_t *b = buffer_of(static_cast<uint64_t>(size));
  if (!b) {
    // The record holds no references yet, so a plain free is enough.
    free(f);
    return nullptr;
  }
  plane_split(f, b);
  // pelora_frame_free also sets f to NULL, so the return below then reports the failure.
  if (!planes_fit(f)) pelora_frame_free(&f);  // never leave a plane outside its buffer
  return f;
}

// Works on a scratch array so that the caller's const strides stay unchanged; NULL means the same
// as four zeros.
void copy_strides(int32_t to[4], const int32_t *from) {
  if (from) {
    memcpy(to, from, 4 * sizeof(int32_t));
  } else {
    memset(to, 0, 4 * sizeof(int32_t));
  }
}

// [lo, hi) of the range start + extent clipped to [0, limit); hi = lo when it ends before lo.
void clip(int32_t start, int32_t extent, int32_t limit, int64_t *lo, int64_t *hi) {
  *lo = start < 0 ? 0 : std::min<int64_t>(start, limit);
  // The sum is 64-bit because start + extent may overflow 32 bits. With limit 100, start -10 and
  // extent 50 give [0, 40), while start 90 and extent 50 give [90, 100).
  const int64_t end = static_cast<int64_t>(start) + extent;
  *hi = end < *lo ? *lo : std::min<int64_t>(end, limit);
}

void move_plane(pelora_frame_t *f, int p, int64_t bytes) {
  if (f->plane[p]) f->plane[p] += bytes;
}

}  // namespace

extern "C" {

PELORA_API pelora_frame_t *pelora_frame_alloc(int mem_type, uint32_t pixfmt, int32_t width,
                                              int32_t height, const int32_t stride[4],
                                              int64_t user_value) {
  int32_t s[4];
  copy_strides(s, stride);
  return create("pelora_frame_alloc", pixfmt, width, height, s, user_value,
                [&](uint64_t size) { return pelora_buffer_alloc(size, mem_type); });
}

// The buffer's size is the computed layout size, not one the caller states, so data must hold at
// least that many bytes.
PELORA_API pelora_frame_t *pelora_frame_make(int mem_type, uint32_t pixfmt, void *data,
                                             int32_t width, int32_t height, const int32_t stride[4],
                                             int64_t user_value, pelora_buffer_release_t release,
                                             void *release_arg) {
  int32_t s[4];
  copy_strides(s, stride);
  return create("pelora_frame_make", pixfmt, width, height, s, user_value, [&](uint64_t size) {
    return pelora_buffer_make(data, size, mem_type, release, release_arg);
  });
}

PELORA_API pelora_frame_t *pelora_mempool_get_frame(pelora_mempool_t *pool, uint32_t pixfmt,
                                                    int32_t width, int32_t height,
                                                    int32_t stride[4], int64_t user_value) {
  if (!pool) return nullptr;
  int32_t local[4] = {0, 0, 0, 0};
  // A caller's array is used in place, so strides changed by the layout step are visible to the
  // caller.
  int32_t *s = stride ? stride : local;
  return create("pelora_mempool_get_frame", pixfmt, width, height, s, user_value,
                [&](uint64_t size) { return pelora_mempool_get_buffer(pool, size); });
}

// The new record has the same plane pointers, so writes through either frame show in both. Its
// size and plane fields are its own.
PELORA_API pelora_frame_t *pelora_frame_ref(const pelora_frame_t *frame) {
  if (!frame || !frame->buffer) return nullptr;
  auto *f = static_cast<pelora_frame_t *>(malloc(sizeof(pelora_frame_t)));
  if (!f) return nullptr;
  *f = *frame;
  pelora_buffer_ref(f->buffer);
  pelora_buffer_ref(f->extra_info);
  return f;
}

// Moves the plane pointers of a new reference and keeps the strides, so rows are still stepped at
// the parent's pitch and the source frame is unchanged. Example for NV12: left 101, width 200
// clips to [101, 301) and rounds to [100, 300).
PELORA_API pelora_frame_t *pelora_frame_roi(const pelora_frame_t *frame, pelora_area2d_t rect) {
  pelora_frame_t *f = pelora_frame_ref(frame);
  if (!f) return nullptr;
  int64_t left, right, top, bottom;
  clip(rect.left, rect.width, f->width, &left, &right);
  clip(rect.top, rect.height, f->height, &top, &bottom);
  if (is_420(f->pixfmt) || f->pixfmt == PELORA_PIXFMT_AFBC) {
    // Chroma is shared by 2 x 2 pixels: a region starts on an even pixel of an even row.
    left &= ~int64_t{1};
    right &= ~int64_t{1};
    top &= ~int64_t{1};
    // top is already even here, so this rounds bottom down to an even row: top 50 and bottom 153
    // give 50 + 102 = 152.
    bottom = top + ((bottom - top) & ~int64_t{1});
  }
  const int64_t b = pelora_frame_pixel_size(f->pixfmt);
  // Rounding can empty a region too: a 4:2:0 request for column 100 alone becomes [100, 100) and
  // gives NULL. A rectangle wholly outside the frame also ends here.
  if (!(left < right && top < bottom) || b == 0) {
    pelora_frame_free(&f);
    return nullptr;
  }
  const int32_t *s = f->stride;
  move_plane(f, 0, left * b + top * s[0]);
  if (f->pixfmt == PELORA_PIXFMT_NV12 || f->pixfmt == PELORA_PIXFMT_NV21) {
    // Interleaved chroma has one pair per two pixels, so the horizontal offset equals luma's and
    // only the row is halved.
    move_plane(f, 1, left * b + (top / 2) * s[1]);
  } else if (f->pixfmt == PELORA_PIXFMT_YU12) {
    // Separate chroma planes are halved in both directions.
    move_plane(f, 1, (left / 2) * b + (top / 2) * s[1]);
    move_plane(f, 2, (left / 2) * b + (top / 2) * s[2]);
  }
  f->width = static_cast<int32_t>(right - left);
  f->height = static_cast<int32_t>(bottom - top);
  return f;
}

// The mapped frame owns the view in place of a reference on the parent's buffer, so only the side
// data gains one below.
PELORA_API pelora_frame_t *pelora_frame_map(const pelora_frame_t *frame) {
  if (!frame || !frame->buffer) return nullptr;
  pelora_buffer_t *view = pelora_buffer_map(frame->buffer);
  if (!view) return nullptr;
  auto *f = static_cast<pelora_frame_t *>(malloc(sizeof(pelora_frame_t)));
  if (!f) {
    pelora_buffer_free(&view);
    return nullptr;
  }
  *f = *frame;
  f->buffer = view;
  // Each plane keeps its distance from the start of the buffer, so a region stays a region: a
  // plane 4096 bytes into the parent lands 4096 bytes into the view.
  const auto parent = reinterpret_cast<uintptr_t>(frame->buffer->data);
  for (uint8_t *&p : f->plane) {
    if (p) p = static_cast<uint8_t *>(view->data) + (reinterpret_cast<uintptr_t>(p) - parent);
  }
  pelora_buffer_ref(f->extra_info);
  return f;
}

// Clears the caller's pointer, so a second call through the same variable does nothing.
PELORA_API void pelora_frame_free(pelora_frame_t **frame) {
  if (!frame || !*frame) return;
  pelora_frame_t *f = *frame;
  *frame = nullptr;
  live_record_gone(PELON_FRAME, f);  // a printed address of it is no longer read back
  if (f->buffer) pelora_buffer_free(&f->buffer);
  if (f->extra_info) pelora_buffer_free(&f->extra_info);
  free(f);
}

PELORA_API int pelora_frame_reset(pelora_frame_t *frame, int value) {
  if (!frame || !frame->buffer) return PELORA_E_INVALID_ARGUMENT;
  if (frame->pixfmt == PELORA_PIXFMT_AFBC) {
    KIT_LOG(PELORA_LOG_ERR, "fmt: %s no support %s \n", "afbc", "pelora_frame_reset");
    return PELORA_E_NOT_SUPPORTED;
  }
  if (!planes_fit(frame)) return PELORA_E_INVALID_ARGUMENT;
  // The pixel buffer's own device fills it, whatever the calling thread is bound to.
  const pelora_dev_hdl_t &hdl = frame->buffer->hdl;
  const pelora_device_ops_t *ops = device_ops(&hdl);
  if (!hdl.instance || !ops || !ops->memset) return PELORA_E_INVALID_ARGUMENT;
  // Packed planes are filled in one call, whose device status is returned as it is; the row loop
  // below folds failures into PELORA_E_FAIL.
  if (frame_contiguous(frame)) {
    return ops->memset(hdl.instance, hdl.id, frame->plane[0], value, packed_bytes(frame));
  }
  PlaneGeom g[3];
  bool failed = false;
  for (int p = 0, n = plane_geometry(frame, g); p < n; ++p) {
    if (g[p].row_bytes == 0) continue;
    for (uint64_t r = 0; r < g[p].rows; ++r) {
      // Only row_bytes of each stride are written, so in a region the parent's pixels beside it
      // stay untouched. A failed row does not stop the later ones.
      failed |= ops->memset(hdl.instance, hdl.id, frame->plane[p] + r * g[p].stride, value,
                            g[p].row_bytes) != 0;
    }
  }
  return failed ? PELORA_E_FAIL : 0;
}

// Recomputed from the frame's own dimensions and strides, so a region gives its own layout size
// rather than the size of the shared buffer.
PELORA_API int64_t pelora_frame_size(const pelora_frame_t *frame) {
  if (!frame) return 0;
  int32_t s[4];
  copy_strides(s, frame->stride);
  return frame_layout(frame->pixfmt, frame->width, frame->height, s);
}

PELORA_API int pelora_frame_is_contiguous(const pelora_frame_t *frame) {
  return frame && frame_contiguous(frame) ? 1 : 0;
}

PELORA_API int pelora_frame_mem_type(const pelora_frame_t *frame) {
  return frame ? pelora_buffer_mem_type(frame->buffer) : -1;
}

// Counts references on the pixel buffer, not on this record; frames made by pelora_frame_ref or
// pelora_frame_roi raise it.
PELORA_API int pelora_frame_get_ref_cnt(const pelora_frame_t *frame) {
  return frame ? pelora_buffer_get_ref_cnt(frame->buffer) : 0;
}

// Takes an extra reference, so the caller still owns its own. Side data already present is
// refused, not replaced; detach it first.
PELORA_API int pelora_frame_attach_extra_info(pelora_frame_t *frame, pelora_buffer_t *info) {
  if (!frame || !info || frame->extra_info) return PELORA_E_INVALID_ARGUMENT;
  frame->extra_info = pelora_buffer_ref(info);
  return 0;
}

// Hands the frame's reference to the caller, who must then free it; the frame can take new side
// data afterwards.
PELORA_API pelora_buffer_t *pelora_frame_detach_extra_info(pelora_frame_t *frame) {
  if (!frame) return nullptr;
  pelora_buffer_t *info = frame->extra_info;
  frame->extra_info = nullptr;
  return info;
}

// The result is borrowed: no reference is added, so the caller must not free it and needs its own
// reference to outlive the frame.
PELORA_API pelora_buffer_t *pelora_frame_get_extra_info(const pelora_frame_t *frame) {
  return frame ? frame->extra_info : nullptr;
}

}  // extern "C"
