// Inside libpelora: pixel-format table, the layout rule and plane geometry that frames, frame
// copies and frame pools share.
#ifndef PELORA_LIB_FRAME_INTERNAL_H
#define PELORA_LIB_FRAME_INTERNAL_H

#include <stdint.h>

#include "buffer_internal.h"
#include "pelora/pelora_frame.h"

struct pelora_frame_async_t {
  struct Plane {
    pelora_buffer_async_t *copy;  // NULL for an absent plane
    pelora_buffer_t *view;        // destination view the copy writes through
  } planes[3];
  // Completion once every plane copy succeeded; NULL for a mapped result.
  int (*done)(const pelora_frame_t *src, pelora_frame_t *dst);
  const pelora_frame_t *src;
  pelora_frame_t *dst;
};

namespace pelora::lib {

struct PixfmtInfo {
  uint32_t code;
  const char *name;
  int planes;
  int bytes;  // per pixel of plane 0
};

// NULL for codes outside the table (PELORA_PIXFMT_NONE included).
const PixfmtInfo *pixfmt_info(uint32_t code);
// NV12, NV21 and YU12: chroma at half the height, even sides at creation.
bool is_420(uint32_t code);

// The layout rule in 64 bits: the size, or -1 for an invalid layout (AFBC strides that are not
// multiples of 16 log their message). Completes s only when the layout is valid.
int64_t frame_layout(uint32_t pixfmt, int32_t width, int32_t height, int32_t s[4]);

// One row-addressed plane of a frame: the bytes a row holds, the rows and the stride.
struct PlaneGeom {
  uint64_t row_bytes, rows, stride;
};
// The planes of the frame's format with its width, height and strides; the count (0 for AFBC and
// unknown formats, which are not addressed by rows).
int plane_geometry(const pelora_frame_t *f, PlaneGeom g[3]);
// Bytes from plane[0] to the end of the last plane when the planes lie one after the other.
uint64_t packed_bytes(const pelora_frame_t *f);
bool frame_contiguous(const pelora_frame_t *f);
// Every plane of the format lies inside the pixel buffer's size.
bool planes_fit(const pelora_frame_t *f);

// A zeroed record with format, sides, strides, the format's plane count and the two values;
// logs and gives NULL without memory.
pelora_frame_t *frame_record(uint32_t pixfmt, int32_t width, int32_t height, const int32_t s[4],
                             int64_t reserved, int64_t user_value);
// Attaches the pixel buffer (the record takes the caller's reference) and sets the plane
// addresses from the strides.
void plane_split(pelora_frame_t *f, pelora_buffer_t *buffer);

}  // namespace pelora::lib

#endif
