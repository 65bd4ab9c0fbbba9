// Frame copies between any two memories: one buffer copy for matching packed frames, else one 2D
// copy per plane; asynchronous copies, upload and download.
#include <stdlib.h>

#include <algorithm>

#include "frame_internal.h"

using namespace pelora::lib;

namespace {

constexpr const char *kMismatch =
    "[%s] Required_frame and given_frame not match:\n\treq:\tgiven:\nmem:\t%d\t%d\nfmt:\t%s\t%s\n"
    "w:\t%d\t%d\nh:\t%d\t%d\n";
constexpr const char *kAfbcCopy = "afbc_frame_copy";

// A destination like the source: default strides, except for AFBC, whose bytes only fit a
// destination with the source's width and height strides.
pelora_frame_t *alloc_like(const pelora_frame_t *src, int mem_type) {
  int32_t s[4] = {0, 0, 0, 0};
  if (src->pixfmt == PELORA_PIXFMT_AFBC) {
    s[0] = src->stride[0];
    s[1] = src->stride[1];
  }
  return pelora_frame_alloc(mem_type, src->pixfmt, src->width, src->height, s, src->user_value);
}

// After the pixels: side data and the two carried values. A failure leaves them as they were.
int complete(const pelora_frame_t *src, pelora_frame_t *dst) {
  pelora_buffer_t *info = nullptr;
  if (src->extra_info && !(info = pelora_buffer_duplicate(src->extra_info))) {
    return PELORA_E_OUT_OF_MEMORY;
  }
  if (dst->extra_info) pelora_buffer_free(&dst->extra_info);
  dst->extra_info = info;
  dst->reserved = src->reserved;
  dst->user_value = src->user_value;
  return 0;
}

int check_match(const pelora_frame_t *src, const pelora_frame_t *dst) {
  if (dst->pixfmt == src->pixfmt && dst->width >= src->width && dst->height >= src->height) {
    return 0;
  }
  KIT_LOG(PELORA_LOG_ERR, kMismatch, "frame_duplicate", pelora_frame_mem_type(src),
                 pelora_frame_mem_type(dst), pelora_frame_pixfmt_to_string(src->pixfmt),
                 pelora_frame_pixfmt_to_string(dst->pixfmt), src->width, dst->width, src->height,
                 dst->height);
  return PELORA_E_INVALID_ARGUMENT;
}

// What every row-addressed copy checks first: a matching destination, planes inside buffers.
int check_planes(const pelora_frame_t *src, const pelora_frame_t *dst) {
  if (!dst->buffer) return PELORA_E_INVALID_ARGUMENT;
  int rc = check_match(src, dst);
  if (rc != 0) return rc;
  return planes_fit(src) && planes_fit(dst) ? 0 : PELORA_E_INVALID_ARGUMENT;
}

// One block is right only when both sides pack their planes identically; for formats with chroma
// the heights must agree too, or the source's chroma would land in the destination's luma rows.
bool one_block(const pelora_frame_t *src, const pelora_frame_t *dst) {
  if (!frame_contiguous(src) || !frame_contiguous(dst) ||
      !std::equal(src->stride, src->stride + 4, dst->stride)) {
    return false;
  }
  return pelora_frame_plane_num(src->pixfmt) == 1 || src->height == dst->height;
}

// Plane p of the copy: the source's row bytes, capped by both pitches, for the source's rows.
struct PlaneCopy {
  pelora_buffer_t src_view;  // temporary records on each pixel buffer's own binding
  pelora_buffer_t dst_view;
  uint64_t src_pitch, dst_pitch, width, rows;
};

void plane_copy(const pelora_frame_t *src, const pelora_frame_t *dst, const PlaneGeom &s,
                const PlaneGeom &d, int p, PlaneCopy *c) {
  c->src_pitch = s.stride;
  c->dst_pitch = d.stride;
  c->width = std::min({s.row_bytes, s.stride, d.stride});
  c->rows = s.rows;
  buffer_temp(&c->src_view, src->plane[p], s.stride * s.rows, &src->buffer->hdl);
  buffer_temp(&c->dst_view, dst->plane[p], d.stride * s.rows, &dst->buffer->hdl);
}

int afbc_copy(const pelora_frame_t *src, pelora_frame_t *dst) {
  if (!dst->buffer) return PELORA_E_INVALID_ARGUMENT;
  if (dst->pixfmt != PELORA_PIXFMT_AFBC) {
    KIT_LOG(PELORA_LOG_ERR, "[afbc] no support %s dst_fmt: %s\n", kAfbcCopy,
                   pelora_frame_pixfmt_to_string(dst->pixfmt));
    return PELORA_E_NOT_SUPPORTED;
  }
  if (src->stride[0] != dst->stride[0] || src->stride[1] != dst->stride[1]) {
    KIT_LOG(PELORA_LOG_ERR,
                   "[afbc] %s src and dst frame size not match: src size:%d dst size:%d\n",
                   kAfbcCopy, static_cast<int>(pelora_frame_size(src)),
                   static_cast<int>(pelora_frame_size(dst)));
    return PELORA_E_INVALID_ARGUMENT;
  }
  if (pelora_buffer_copy(src->buffer, dst->buffer) != 0) return PELORA_E_INVALID_ARGUMENT;
  plane_split(dst, dst->buffer);
  return complete(src, dst);
}

int copy_into(const pelora_frame_t *src, pelora_frame_t *dst) {
  if (src->pixfmt == PELORA_PIXFMT_AFBC) return afbc_copy(src, dst);
  int rc = check_planes(src, dst);
  if (rc != 0) return rc;
  if (one_block(src, dst)) {
    pelora_buffer_t from, to;
    buffer_temp(&from, src->plane[0], packed_bytes(src), &src->buffer->hdl);
    buffer_temp(&to, dst->plane[0], packed_bytes(dst), &dst->buffer->hdl);
    rc = pelora_buffer_copy(&from, &to);
  } else {
    PlaneGeom gs[3], gd[3];
    const int n = plane_geometry(src, gs);
    plane_geometry(dst, gd);
    for (int p = 0; p < n; ++p) {
      if (gs[p].rows == 0) continue;
      PlaneCopy c;
      plane_copy(src, dst, gs[p], gd[p], p, &c);
      rc |= pelora_buffer_copy2D(&c.src_view, 0, 0, c.src_pitch, &c.dst_view, 0, 0, c.dst_pitch,
                                 c.width, c.rows);
    }
  }
  return rc == 0 ? complete(src, dst) : rc;
}

// Lets every started plane copy finish, then frees the handle and its views.
void abandon(pelora_frame_async_t *h) {
  for (auto &p : h->planes) {
    if (p.copy) pelora_buffer_copy_await(p.copy, nullptr);
    if (p.view) pelora_buffer_free(&p.view);
  }
  free(h);
}

int start_async(const pelora_frame_t *src, pelora_frame_t *dst, pelora_frame_async_t **handle) {
  int rc = check_planes(src, dst);
  if (rc != 0) return rc;
  auto *h = static_cast<pelora_frame_async_t *>(calloc(1, sizeof(pelora_frame_async_t)));
  if (!h) return PELORA_E_FAIL;
  PlaneGeom gs[3], gd[3];
  const int n = plane_geometry(src, gs);
  plane_geometry(dst, gd);
  for (int p = 0; p < n && rc == 0; ++p) {
    if (gs[p].rows == 0) continue;
    PlaneCopy c;
    plane_copy(src, dst, gs[p], gd[p], p, &c);
    // The destination view outlives this call: the copy completes into it at the await.
    pelora_buffer_t *view =
        buffer_wrap(c.dst_view.data, c.dst_view.size, &dst->buffer->hdl,
                    pelora_plugin_hold_ref(dst->buffer->hold),
                    nullptr, nullptr);
    if (!view) {
      rc = PELORA_E_FAIL;
      break;
    }
    h->planes[p].view = view;
    rc |= pelora_buffer_copy2D_async(&c.src_view, 0, 0, c.src_pitch, view, 0, 0, c.dst_pitch,
                                     c.width, c.rows, &h->planes[p].copy);
  }
  if (rc != 0) {
    abandon(h);
    return rc;
  }
  h->done = complete;
  h->src = src;
  h->dst = dst;
  *handle = h;
  return 0;
}

// Copies into *dst, allocating it like the source in mem_type when it is NULL (-3 when that
// fails); a destination allocated here is freed again when the copy fails.
template <typename Copy>
int with_destination(const pelora_frame_t *src, pelora_frame_t **dst, int mem_type, int no_memory,
                     Copy copy) {
  pelora_frame_t *made = nullptr;
  if (!*dst && !(made = alloc_like(src, mem_type))) return no_memory;
  int rc = copy(made ? made : *dst);
  if (rc != 0) {
    pelora_frame_free(&made);
    return rc;
  }
  if (made) *dst = made;
  return 0;
}

struct Direction {
  const char *fn;
  int from, to;  // memory types of source and destination
  const char *wrong_source;
  const char *mapped;
};

constexpr Direction kUpload = {"pelora_frame_upload", PELORA_MEM_HOST, PELORA_MEM_DEVICE,
                               "[%s] Can not upload input frame with memory type is: %s.\n",
                               "[%s] Device support map operation, use map instead of upload\n"};
constexpr Direction kDownload = {
    "pelora_frame_download", PELORA_MEM_DEVICE, PELORA_MEM_HOST,
    "[%s] Can not download input frame with memory type is: %s.\n",
    "[%s] Device support map operation, use map instead of download!\n"};

// handle NULL: the synchronous form, with messages.
int transfer(const Direction &dir, const pelora_frame_t *src, pelora_frame_t **dst,
             pelora_frame_async_t **handle) {
  const bool async = handle != nullptr;
  if (!src || !dst) return PELORA_E_INVALID_ARGUMENT;
  const int mem = pelora_frame_mem_type(src);
  if (mem != dir.from) {
    if (!async) {
      // Named after the frame's own device: the calling thread may be bound elsewhere.
      const char *name =
          mem == PELORA_MEM_HOST ? "host" : pelora_buffer_mem_device_name(src->buffer);
      KIT_LOG(PELORA_LOG_ERR, dir.wrong_source, dir.fn, name ? name : "unknown");
    }
    return PELORA_E_INVALID_ARGUMENT;
  }
  if (!*dst) {
    if (pelora_frame_t *mapped = pelora_frame_map(src)) {
      if (async) {
        auto *h = static_cast<pelora_frame_async_t *>(calloc(1, sizeof(pelora_frame_async_t)));
        if (!h) {
          pelora_frame_free(&mapped);
          return PELORA_E_FAIL;
        }
        h->src = src;
        h->dst = mapped;
        *handle = h;
      } else {
        KIT_LOG(PELORA_LOG_TRC, dir.mapped, dir.fn);
      }
      *dst = mapped;
      return 0;
    }
  } else if (pelora_frame_mem_type(*dst) != dir.to) {
    return PELORA_E_FAIL;
  }
  return with_destination(src, dst, dir.to, PELORA_E_FAIL, [&](pelora_frame_t *target) {
    return async ? pelora_frame_copy_async(src, &target, handle) : pelora_frame_copy(src, &target);
  });
}

}  // namespace

extern "C" {

PELORA_API int pelora_frame_copy(const pelora_frame_t *src, pelora_frame_t **dst) {
  if (!src || !src->buffer || !dst) return PELORA_E_INVALID_ARGUMENT;
  return with_destination(src, dst, pelora_frame_mem_type(src), PELORA_E_OUT_OF_MEMORY,
                          [&](pelora_frame_t *target) { return copy_into(src, target); });
}

PELORA_API int pelora_frame_copy_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                       pelora_frame_async_t **handle) {
  if (!handle) return PELORA_E_INVALID_ARGUMENT;
  *handle = nullptr;
  if (!src || !src->buffer || !dst) return PELORA_E_INVALID_ARGUMENT;
  if (src->pixfmt == PELORA_PIXFMT_AFBC) {
    KIT_LOG(PELORA_LOG_ERR, "fmt: %s no support %s \n", "afbc", "pelora_frame_copy_async");
    return PELORA_E_NOT_SUPPORTED;
  }
  return with_destination(src, dst, pelora_frame_mem_type(src), PELORA_E_OUT_OF_MEMORY,
                          [&](pelora_frame_t *target) { return start_async(src, target, handle); });
}

PELORA_API int pelora_frame_copy_await(pelora_frame_async_t *handle, pelora_frame_t **dst) {
  if (!handle) return PELORA_E_INVALID_HANDLE;
  if (dst) *dst = handle->dst;
  int rc = 0;
  for (auto &p : handle->planes) {
    if (p.copy) rc |= pelora_buffer_copy_await(p.copy, nullptr);
    if (p.view) pelora_buffer_free(&p.view);
  }
  if (rc == 0 && handle->done) rc = handle->done(handle->src, handle->dst);
  free(handle);
  return rc;
}

PELORA_API pelora_frame_t *pelora_frame_duplicate(const pelora_frame_t *frame) {
  pelora_frame_t *copy = nullptr;
  return pelora_frame_copy(frame, &copy) == 0 ? copy : nullptr;
}

PELORA_API int pelora_frame_upload(const pelora_frame_t *src, pelora_frame_t **dst) {
  return transfer(kUpload, src, dst, nullptr);
}

PELORA_API int pelora_frame_download(const pelora_frame_t *src, pelora_frame_t **dst) {
  return transfer(kDownload, src, dst, nullptr);
}

PELORA_API int pelora_frame_upload_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                         pelora_frame_async_t **handle) {
  if (!handle) return PELORA_E_INVALID_ARGUMENT;
  *handle = nullptr;
  return transfer(kUpload, src, dst, handle);
}

PELORA_API int pelora_frame_download_async(const pelora_frame_t *src, pelora_frame_t **dst,
                                           pelora_frame_async_t **handle) {
  if (!handle) return PELORA_E_INVALID_ARGUMENT;
  *handle = nullptr;
  return transfer(kDownload, src, dst, handle);
}

}  // extern "C"
