// Pixel formats: the format table, the layout rule and the plane geometry derived from it.
#include <string.h>

#include "frame_internal.h"

namespace pelora::lib {

namespace {

// Name lookup compares in this order.
constexpr PixfmtInfo kFormats[] = {
    {PELORA_PIXFMT_GRAY, "gray", 1, 1},         {PELORA_PIXFMT_BGR24, "bgr24", 1, 3},
    {PELORA_PIXFMT_BGRA, "bgra", 1, 4},         {PELORA_PIXFMT_RGB24, "rgb24", 1, 3},
    {PELORA_PIXFMT_ARGB, "argb", 1, 4},         {PELORA_PIXFMT_YU12, "yu12", 3, 1},
    {PELORA_PIXFMT_NV12, "nv12", 2, 1},         {PELORA_PIXFMT_NV21, "nv21", 2, 1},
    {PELORA_PIXFMT_GRAY16BE, "gray16be", 1, 2}, {PELORA_PIXFMT_GRAY16LE, "gray16le", 1, 2},
    {PELORA_PIXFMT_AFBC, "afbc", 2, 1},
};

constexpr int64_t kAfbcAlign = 16;

// Rounds v up to a multiple of to, for non-negative v; 100 with to = 16 gives 115 / 16 * 16 = 112.
// The sum is taken in 64 bits, so a side near INT32_MAX cannot overflow here.
int64_t round_up(int64_t v, int64_t to) { return (v + to - 1) / to * to; }

// Here s[0] and s[1] are strides in width and height, with 0 meaning the side rounded up to 16. A
// 100x50 picture gets 112x64 and 112 * 64 * 2 = 14336 bytes. On success s[2] and s[3] receive the
// true sides; on failure s is left untouched.
int64_t afbc_layout(int32_t w, int32_t h, int32_t s[4]) {
  const int64_t hs = s[1] ? s[1] : round_up(h, kAfbcAlign);
  const int64_t ws = s[0] ? s[0] : round_up(w, kAfbcAlign);
  // Rounding can lift a side just past INT32_MAX, which the casts below could not hold. The bound
  // also keeps ws * hs * 2 within 64 bits.
  if (ws > INT32_MAX || hs > INT32_MAX) return -1;
  if (ws % kAfbcAlign || hs % kAfbcAlign) {
    KIT_LOG(PELORA_LOG_ERR,
                   "fmt: afbc, stride error, must align %d, width stride: %d height stride: %d\n",
                   static_cast<int>(kAfbcAlign), static_cast<int>(ws), static_cast<int>(hs));
    return -1;
  }
  // Strides below the sides would place the picture outside its own buffer.
  if (ws < w || hs < h) return -1;
  const int64_t size = ws * hs * 2;
  if (size >= PELORA_FRAME_MAX_SIZE) return -1;
  s[0] = static_cast<int32_t>(ws);
  s[1] = static_cast<int32_t>(hs);
  s[2] = w;
  s[3] = h;
  return size;
}

}  // namespace

// The result points into the constant table, so it stays valid and is not freed; an unlisted code
// gives nullptr.
const PixfmtInfo *pixfmt_info(uint32_t code) {
  for (const PixfmtInfo &f : kFormats) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

bool is_420(uint32_t code) {
  return code == PELORA_PIXFMT_NV12 || code == PELORA_PIXFMT_NV21 || code == PELORA_PIXFMT_YU12;
}

// Returns the byte size of a frame, or -1. On entry a 0 in s asks for the tight stride; s is
// written only on success, and entries of planes the format lacks become 0. For the formats other
// than AFBC s[3] is neither read nor written.
int64_t frame_layout(uint32_t pixfmt, int32_t width, int32_t height, int32_t s[4]) {
  if (width <= 0 || height <= 0 || s[0] < 0 || s[1] < 0 || s[2] < 0) return -1;
  if (pixfmt == PELORA_PIXFMT_AFBC) return afbc_layout(width, height, s);
  const PixfmtInfo *info = pixfmt_info(pixfmt);
  if (!info) return -1;
  const int64_t row = static_cast<int64_t>(width) * info->bytes;
  if (row > INT32_MAX) return -1;
  // Chroma rows hold as many bytes as luma rows for NV12/NV21, half as many for YU12; a stride
  // is also the least a row of its plane may take.
  const int64_t chroma = pixfmt == PELORA_PIXFMT_YU12 ? row >> 1 : row;
  int64_t t[3] = {s[0] ? s[0] : row, 0, 0};
  for (int p = 1; p < info->planes; ++p) t[p] = s[p] ? s[p] : chroma;
  if (t[0] < row || (info->planes > 1 && t[1] < chroma) || (info->planes > 2 && t[2] < chroma)) {
    return -1;
  }
  // Each term stays below 2^62: no 64-bit overflow before the limit is applied.
  const int64_t size = t[0] * height + (t[1] + t[2]) * (height >> 1);
  if (size >= PELORA_FRAME_MAX_SIZE) return -1;
  for (int p = 0; p < 3; ++p) s[p] = static_cast<int32_t>(t[p]);
  return size;
}

// Fills g with row bytes, rows and stride for each plane and returns the plane count. On 0 nothing
// is written, and entries past the count stay unset, so callers must stop at the count. Strides
// may be 0 or shorter than a row here; only negative ones are refused.
int plane_geometry(const pelora_frame_t *f, PlaneGeom g[3]) {
  const PixfmtInfo *info = pixfmt_info(f->pixfmt);
  if (!info || f->pixfmt == PELORA_PIXFMT_AFBC || f->width <= 0 || f->height <= 0) return 0;
  for (int p = 0; p < info->planes; ++p) {
    if (f->stride[p] < 0) return 0;
  }
  const uint64_t row = static_cast<uint64_t>(f->width) * info->bytes;
  const uint64_t h = static_cast<uint64_t>(f->height);
  g[0] = {row, h, static_cast<uint64_t>(f->stride[0])};
  if (info->planes == 1) return 1;
  const uint64_t chroma = f->pixfmt == PELORA_PIXFMT_YU12 ? row / 2 : row;
  for (int p = 1; p < info->planes; ++p) {
    g[p] = {chroma, h / 2, static_cast<uint64_t>(f->stride[p])};
  }
  return info->planes;
}

uint64_t packed_bytes(const pelora_frame_t *f) {
  PlaneGeom g[3];
  uint64_t total = 0;
  for (int p = 0, n = plane_geometry(f, g); p < n; ++p) total += g[p].stride * g[p].rows;
  return total;
}

bool frame_contiguous(const pelora_frame_t *f) {
  if (f->pixfmt == PELORA_PIXFMT_AFBC) {
    // frame_layout writes to its strides, so it works on a copy and the frame stays unchanged.
    int32_t s[4] = {f->stride[0], f->stride[1], f->stride[2], f->stride[3]};
    int64_t size = frame_layout(f->pixfmt, f->width, f->height, s);
    return f->buffer && size > 0 && f->buffer->size == static_cast<uint64_t>(size);
  }
  PlaneGeom g[3];
  const int n = plane_geometry(f, g);
  if (n == 0 || g[0].stride != g[0].row_bytes) return false;
  for (int p = 1; p < n; ++p) {
    // Chroma rows tight as well, and each plane right after the one before.
    const auto here = reinterpret_cast<uintptr_t>(f->plane[p]);
    const auto before = reinterpret_cast<uintptr_t>(f->plane[p - 1]);
    // Testing the order first keeps the unsigned difference from wrapping.
    if (g[p].stride != g[p].row_bytes || !before || here < before ||
        here - before != g[p - 1].rows * g[p - 1].stride) {
      return false;
    }
  }
  return true;
}

bool planes_fit(const pelora_frame_t *f) {
  const pelora_buffer_t *b = f->buffer;
  if (!buffer_valid(b) || !b->data) return false;
  const auto begin = reinterpret_cast<uintptr_t>(b->data);
  // Turns a plane pointer into an offset from the buffer start. An offset equal to the size
  // passes, since a plane without rows, such as the chroma of a frame one row high, may begin
  // right at the end.
  auto offset_of = [&](const uint8_t *p, uint64_t *off) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (!p || at < begin || at - begin > b->size) return false;
    *off = at - begin;
    return true;
  };
  uint64_t off;
  if (f->pixfmt == PELORA_PIXFMT_AFBC) {
    return offset_of(f->plane[0], &off) && off < b->size && offset_of(f->plane[1], &off) &&
           off < b->size;
  }
  PlaneGeom g[3];
  const int n = plane_geometry(f, g);
  if (n == 0) return false;
  for (int p = 0; p < n; ++p) {
    if (!offset_of(f->plane[p], &off)) return false;
    if (g[p].rows == 0) continue;
    // The last row needs only its own bytes, not a full stride: 3 rows of 100 bytes at stride 128
    // end at 2 * 128 + 100 = 356, not 384.
    uint64_t last, end;
    if (!mul_u64(g[p].rows - 1, g[p].stride, &last) || !add_u64(off, last, &end) ||
        !add_u64(end, g[p].row_bytes, &end) || end > b->size) {
      return false;
    }
  }
  return true;
}

}  // namespace pelora::lib

using namespace pelora::lib;

extern "C" {

PELORA_API int64_t pelora_frame_inferred_size(uint32_t pixfmt, int32_t width, int32_t height,
                                              const int32_t stride[4]) {
  int32_t s[4] = {0, 0, 0, 0};
  // The caller's strides are copied and never changed; without them all zeros ask for tight ones.
  if (stride) memcpy(s, stride, sizeof(s));
  return frame_layout(pixfmt, width, height, s);
}

// Bytes per pixel in the first plane, so NV12 gives 1 with its chroma not counted; an unknown
// format gives 0.
PELORA_API int pelora_frame_pixel_size(uint32_t pixfmt) {
  const PixfmtInfo *info = pixfmt_info(pixfmt);
  return info ? info->bytes : 0;
}

PELORA_API int pelora_frame_plane_num(uint32_t pixfmt) {
  const PixfmtInfo *info = pixfmt_info(pixfmt);
  return info ? info->planes : 0;
}

PELORA_API const char *pelora_frame_pixfmt_to_string(uint32_t pixfmt) {
  const PixfmtInfo *info = pixfmt_info(pixfmt);
  return info ? info->name : "none";
}

// The match is exact and case-sensitive. "none" is not in the table, so it ends at the same result
// as an unknown name.
PELORA_API uint32_t pelora_frame_string_to_pixfmt(const char *name) {
  if (!name) return PELORA_PIXFMT_NONE;
  for (const PixfmtInfo &f : kFormats) {
    if (strcmp(f.name, name) == 0) return f.code;
  }
  return PELORA_PIXFMT_NONE;
}

}  // extern "C"
