// Image files and encoded images over the stb decoder and writers, whose implementations are
// compiled here (and kept inside the library).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "aux_internal.h"

// Larger sides are refused before any pixel block is allocated: a few header bytes must not be
// able to ask for gigabytes.
#define STBI_MAX_DIMENSIONS (1 << 14)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#define IMG_LOG(level, ...) PELORA_LOG_TAGGED(PELORA_LOG_##level, "", __VA_ARGS__)

namespace pelora::aux {
namespace {

constexpr int kJpg = 1, kBmp = 2, kPng = 3;

void free_decoded(void *pixels, pelora_buffer_t *) { stbi_image_free(pixels); }

// The frame of a decoded image; pixels is taken over (kept by the frame or freed here).
pelora_frame_t *frame_of_decoded(stbi_uc *pixels, int w, int h, int channels) {
  if (channels == 1 || channels == 3) {
    pelora_frame_t *f =
        pelora_frame_make(PELORA_MEM_HOST, channels == 1 ? PELORA_PIXFMT_GRAY : PELORA_PIXFMT_RGB24,
                          pixels, w, h, nullptr, 0, free_decoded, pixels);
    if (!f) stbi_image_free(pixels);
    return f;
  }
  // Alpha is dropped into a frame of its own.
  const int keep = channels == 2 ? 1 : 3;
  pelora_frame_t *f = pelora_frame_alloc(
      PELORA_MEM_HOST, keep == 1 ? PELORA_PIXFMT_GRAY : PELORA_PIXFMT_RGB24, w, h, nullptr, 0);
  if (f) {
    for (int y = 0; y < h; ++y) {
      const stbi_uc *in = pixels + static_cast<size_t>(y) * w * channels;
      uint8_t *out = f->plane[0] + static_cast<int64_t>(y) * f->stride[0];
      for (int x = 0; x < w; ++x) memcpy(out + x * keep, in + x * channels, keep);
    }
  }
  stbi_image_free(pixels);
  return f;
}

// This stb release builds a JPEG Huffman table from up to 16 x 255 code counts into arrays of
// 257 and 256 entries. Every byte pair that may start a table definition (0xFF 0xC4, wherever it
// stands: the decoder looks for markers after each scan on its own terms) must declare at most
// 256 codes per table, else the bytes are not handed to the decoder.
bool jpeg_tables_fit(const uint8_t *d, size_t n) {
  // The decoder takes anything opening with 0xFF for a JPG (fill bytes may precede its start).
  if (n < 2 || d[0] != 0xFF) return true;
  for (size_t i = 2; i + 1 < n; ++i) {
    if (d[i] != 0xFF || d[i + 1] != 0xC4) continue;
    if (i + 4 > n) break;
    const size_t end = std::min(n, i + 2 + (static_cast<size_t>(d[i + 2]) << 8 | d[i + 3]));
    for (size_t p = i + 4; p < end;) {
      size_t codes = 0;
      for (size_t k = 1; k <= 16; ++k) codes += p + k < n ? d[p + k] : 0;
      if (codes > 256) return false;
      p += 17 + codes;
    }
  }
  return true;
}

// Decodes with the image's own channel count; NULL for bytes the decoder must not see.
stbi_uc *decode(const uint8_t *data, size_t size, int *w, int *h, int *channels) {
  if (size > INT32_MAX || !jpeg_tables_fit(data, size)) return nullptr;
  return stbi_load_from_memory(data, static_cast<int>(size), w, h, channels, 0);
}

int format_of_name(const char *path) {
  if (!path) return 0;
  std::string name(path);
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ends = [&](const char *ext) {
    const size_t n = strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".jpg") || ends(".jpeg")) return kJpg;
  if (ends(".bmp")) return kBmp;
  if (ends(".png")) return kPng;
  return 0;
}

// A host frame with packed rows (stride = width x bytes per pixel) holding the frame's pixels.
int packed_host_copy(const pelora_frame_t *frame, pelora_frame_t **out) {
  if (pelora_frame_mem_type(frame) != PELORA_MEM_HOST) return pelora_frame_download(frame, out);
  if (pelora_frame_is_contiguous(frame) &&
      frame->stride[0] == frame->width * pelora_frame_pixel_size(frame->pixfmt)) {
    *out = pelora_frame_ref(frame);
    return *out ? kOk : kInvalid;
  }
  *out = pelora_frame_alloc(PELORA_MEM_HOST, frame->pixfmt, frame->width, frame->height, nullptr,
                            frame->user_value);
  if (!*out) return kFailed;
  return pelora_frame_copy(frame, out);
}

struct Frames2 {
  pelora_frame_t *host = nullptr, *rgb = nullptr;
  ~Frames2() {
    pelora_frame_free(&host);
    pelora_frame_free(&rgb);
  }
};

// The frame as it is written: host, packed, gray for a gray PNG and rgb24 otherwise. -1000 for a
// frame that cannot become rgb24 (never a write of what the conversion left behind).
int writable(const pelora_frame_t *frame, int format, Frames2 *f, const pelora_frame_t **out,
             int *channels) {
  if (int status = packed_host_copy(frame, &f->host)) return status;
  if (format == kPng && f->host->pixfmt == PELORA_PIXFMT_GRAY) {
    *out = f->host;
    *channels = 1;
    return kOk;
  }
  pelora_frame_t *rgb = nullptr;
  if (pelora_frame_cvt_color(f->host, &rgb, PELORA_PIXFMT_RGB24) != kOk || !rgb) {
    pelora_frame_free(&rgb);
    return kUnsupported;
  }
  // A conversion of an rgb24 frame shares its rows; the writers other than PNG need packed rows.
  if (int status = packed_host_copy(rgb, &f->rgb)) {
    pelora_frame_free(&rgb);
    return status;
  }
  pelora_frame_free(&rgb);
  *out = f->rgb;
  *channels = 3;
  return kOk;
}

struct Sink {
  pelora_buffer_t *buffer;
  bool failed = false;
};

void append(void *context, void *data, int size) {
  auto *sink = static_cast<Sink *>(context);
  if (!data || size <= 0 || sink->failed) return;
  const uint64_t old = pelora_buffer_size(sink->buffer);
  if (pelora_buffer_resize(sink->buffer, old + static_cast<uint64_t>(size)) != kOk) {
    sink->failed = true;
    return;
  }
  memcpy(static_cast<uint8_t *>(pelora_buffer_raw_pointer(sink->buffer)) + old, data,
         static_cast<size_t>(size));
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API pelora_frame_t *pelora_frame_load(const char *path) {
  if (!path) {
    IMG_LOG(ERR, "Load frame but no file name specified!\n");
    return nullptr;
  }
  // Read whole so that the bytes are checked before the decoder sees them.
  FILE *fp = fopen(path, "rb");
  if (!fp) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, fp)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  fclose(fp);
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = decode(bytes.data(), bytes.size(), &w, &h, &channels);
  if (!pixels) return nullptr;
  if (channels < 1 || channels > 4) {
    IMG_LOG(ERR, "Can not load image [%s] of which channel is [%d]!\n", path, channels);
    stbi_image_free(pixels);
    return nullptr;
  }
  return frame_of_decoded(pixels, w, h, channels);
}

PELORA_EXTERN_C PELORA_API pelora_frame_t *pelora_frame_load_from_memory(const uint8_t *data,
                                                                         int length) {
  if (!data || length <= 0) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = decode(data, static_cast<size_t>(length), &w, &h, &channels);
  if (!pixels) return nullptr;
  if (channels < 1 || channels > 4) {
    IMG_LOG(ERR, "Can not load image of which channel is [%d]!\n", channels);
    stbi_image_free(pixels);
    return nullptr;
  }
  return frame_of_decoded(pixels, w, h, channels);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_save(const pelora_frame_t *frame, const char *path) {
  const int format = format_of_name(path);
  if (!format) {
    IMG_LOG(ERR, "Unsuppported save format, only support jp[e]g/bmp/png!\n");
    return kUnsupported;
  }
  if (!frame) return kInvalid;
  Frames2 held;
  const pelora_frame_t *f = nullptr;
  int channels = 0;
  if (int status = writable(frame, format, &held, &f, &channels)) return status;
  int ok = 0;
  if (format == kJpg) {
    ok = stbi_write_jpg(path, f->width, f->height, channels, f->plane[0], 100);
  } else if (format == kBmp) {
    ok = stbi_write_bmp(path, f->width, f->height, channels, f->plane[0]);
  } else {
    ok = stbi_write_png(path, f->width, f->height, channels, f->plane[0], f->stride[0]);
  }
  return ok ? kOk : kFailed;
}

PELORA_EXTERN_C PELORA_API int pelora_frame_encode(const pelora_frame_t *frame, int format,
                                                   pelora_buffer_t *buffer) {
  if (format < kJpg || format > kPng) {
    IMG_LOG(ERR, "Unsupported save format, only support JPG/BMP/PNG\n");
    return kUnsupported;
  }
  if (!frame) {
    IMG_LOG(ERR, "Invalid input frame!\n");
    return kInvalid;
  }
  if (!buffer || pelora_buffer_mem_type(buffer) != PELORA_MEM_HOST) {
    IMG_LOG(ERR, "Invalid buffer, expect a pelora_buffer with HOST memory!\n");
    return kInvalid;
  }
  Frames2 held;
  const pelora_frame_t *f = nullptr;
  int channels = 0;
  if (int status = writable(frame, format, &held, &f, &channels)) {
    if (is_device(frame) && status != kUnsupported) {
      IMG_LOG(ERR, "Download failed!\n");
      return kFailed;
    }
    return status;
  }
  if (pelora_buffer_resize(buffer, 0) != kOk) return kFailed;
  Sink sink{buffer};
  int ok = 0;
  if (format == kJpg) {
    ok = stbi_write_jpg_to_func(append, &sink, f->width, f->height, channels, f->plane[0], 100);
  } else if (format == kBmp) {
    ok = stbi_write_bmp_to_func(append, &sink, f->width, f->height, channels, f->plane[0]);
  } else {
    ok = stbi_write_png_to_func(append, &sink, f->width, f->height, channels, f->plane[0],
                                f->stride[0]);
  }
  if (!ok || sink.failed) {
    IMG_LOG(ERR, "Monochrome frame serialize failed error!\n");
    return kFailed;
  }
  return kOk;
}
