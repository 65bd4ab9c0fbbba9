// Image files and encoded images over the stb decoder and writers, whose implementations are
// compiled here (and kept inside the library).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "aux_internal.h"
#include "kit_log.h"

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
// 256 codes per table, else the bytes are not handed to the decoder. jpeg_table_fits checks the
// definition at i of n bytes; all it reads lies within kTableReach bytes of i.
constexpr size_t kTableReach = 2 + 65535 + 17;
bool jpeg_table_fits(const uint8_t *d, size_t n, size_t i) {
  if (i + 4 > n) return true;
  const size_t end = std::min(n, i + 2 + (static_cast<size_t>(d[i + 2]) << 8 | d[i + 3]));
  for (size_t p = i + 4; p < end;) {
    size_t codes = 0;
    for (size_t k = 1; k <= 16; ++k) codes += p + k < n ? d[p + k] : 0;
    if (codes > 256) return false;
    p += 17 + codes;
  }
  return true;
}

bool is_table_start(const uint8_t *d, size_t n, size_t i) {
  return i + 1 < n && d[i] == 0xFF && d[i + 1] == 0xC4;
}

// The decoder takes anything opening with 0xFF for a JPG (fill bytes may precede its start).
bool jpeg_tables_fit(const uint8_t *d, size_t n) {
  if (n < 2 || d[0] != 0xFF) return true;
  for (size_t i = 2; i + 1 < n; ++i)
    if (is_table_start(d, n, i) && !jpeg_table_fits(d, n, i)) return false;
  return true;
}

// A PNG chunk's declared length is what this stb release allocates for its data before reading
// it (4 GiB for a few header bytes, and its 32-bit running total can wrap): a chunk longer than
// 1 GiB, or than what the input still holds where that is known, is refused first.
constexpr uint64_t kPngChunkMax = uint64_t{1} << 30;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
bool is_png(const uint8_t *d, size_t n) { return n >= 8 && memcmp(d, kPngSignature, 8) == 0; }
uint64_t be32(const uint8_t *d) {
  return uint64_t{d[0]} << 24 | uint64_t{d[1]} << 16 | uint64_t{d[2]} << 8 | d[3];
}
// Whether a chunk may declare `length` with `left` bytes from its start on (UINT64_MAX: not
// known, as in a stream).
bool png_chunk_fits(uint64_t length, uint64_t left) {
  return length <= kPngChunkMax && (left == UINT64_MAX || length + 8 <= left);
}
bool png_chunks_fit(const uint8_t *d, size_t n) {
  if (!is_png(d, n)) return true;
  for (uint64_t at = 8; at + 4 <= n; at += 12 + be32(d + at))
    if (!png_chunk_fits(be32(d + at), n - at)) return false;
  return true;
}

// The stb PIC reader, when its packet list fails, converts a missing image with a channel count
// it never set (an assertion in debug builds), and when its rows fail, reads the missing image
// (a 3-channel one) to convert it. So a PIC's packets are checked here first - at most 10
// packets of 8-bit channels in a known compression, declaring some channel - and the decoder is
// asked for its own 4-channel layout, which it hands back unconverted. 0: not a PIC header.
constexpr size_t kPicPackets = 104, kPicHead = kPicPackets + 10 * 4;
int pic_layout(const uint8_t *d, size_t n, bool *fits) {
  *fits = true;
  if (n < 92 || memcmp(d, "\x53\x80\xF6\x34", 4) != 0 || memcmp(d + 88, "PICT", 4) != 0) return 0;
  int channels = 0;
  size_t p = kPicPackets;
  for (int packets = 0;; ++packets, p += 4) {
    // The decoder reads a packet past the end of its data as zeros and then refuses it.
    if (packets == 10 || p + 4 > n || d[p + 1] != 8 || d[p + 2] > 2) {
      *fits = false;
      break;
    }
    channels |= d[p + 3];
    if (!d[p]) break;
  }
  *fits = *fits && (channels & 0xF0) != 0;
  return 4;
}

// Decodes with the image's own channel count; NULL for bytes the decoder must not see. layout
// receives the channels per decoded pixel.
stbi_uc *decode(const uint8_t *data, size_t size, int *w, int *h, int *channels, int *layout) {
  if (size > INT32_MAX || !jpeg_tables_fit(data, size) || !png_chunks_fit(data, size))
    return nullptr;
  bool fits = true;
  const int wanted = pic_layout(data, size, &fits);
  if (!fits) return nullptr;
  stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(size), w, h, channels, wanted);
  *layout = wanted ? wanted : *channels;
  return pixels;
}

// A file handed to the decoder as it is read: what the JPG table and PNG chunk checks have not
// seen yet is held back (they read kTableReach bytes ahead), and no more than INT32_MAX bytes
// are handed out, as from memory: the decoder's own counters of what it has read are 32 bits.
class file_source {
 public:
  explicit file_source(FILE *fp) : fp_(fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  bool refused() const { return refused_; }
  // The first bytes of the file (fewer only when it is shorter), for a look at its header.
  const uint8_t *head(size_t n, size_t *got) {
    *got = ready(n);
    return window_.data() + pos_;
  }

  static int read(void *user, char *data, int size) {
    auto *s = static_cast<file_source *>(user);
    if (size <= 0 || static_cast<uint64_t>(size) > kMax - s->handed_) return 0;
    int done = 0;
    while (done < size) {
      const size_t n = s->ready(std::min<size_t>(size - done, kBlock));
      if (n == 0) break;
      memcpy(data + done, s->window_.data() + s->pos_, n);
      s->take(n);
      done += static_cast<int>(n);
    }
    return done;
  }
  static void skip(void *user, int n) {
    auto *s = static_cast<file_source *>(user);
    uint64_t left = n > 0 ? std::min<uint64_t>(n, kMax - s->handed_) : 0;
    while (left > 0) {
      const size_t got = s->ready(std::min<uint64_t>(left, kBlock));
      if (got == 0) break;
      s->take(got);
      left -= got;
    }
  }
  static int eof(void *user) {
    auto *s = static_cast<file_source *>(user);
    return s->handed_ >= kMax || s->ready(1) == 0;
  }

 private:
  static constexpr uint64_t kMax = INT32_MAX;
  static constexpr size_t kBlock = 1 << 16;

  void take(size_t n) {
    pos_ += n;
    handed_ += n;
  }
  // Reads on until n bytes after pos_ are checked (fewer at the end of the file or on a
  // refusal); returns how many are.
  size_t ready(size_t n) {
    while (!refused_ && checked_ - pos_ < n && !(at_end_ && checked_ == window_.size())) {
      if (pos_ >= kBlock * 16) {
        window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(pos_));
        base_ += pos_;
        checked_ -= pos_;
        pos_ = 0;
      }
      if (!at_end_) {
        const size_t old = window_.size();
        window_.resize(old + kBlock);
        const size_t got = fread(window_.data() + old, 1, kBlock, fp_);
        window_.resize(old + got);
        at_end_ = got == 0;
      }
      const size_t limit =
          at_end_ ? window_.size() : window_.size() > kTableReach ? window_.size() - kTableReach : 0;
      for (; checked_ < limit; ++checked_) {
        const uint64_t at = base_ + checked_;
        const uint8_t *d = window_.data();
        const size_t n = window_.size(), i = checked_;
        if (at == 0) {
          jpeg_ = d[i] == 0xFF;
          png_chunk_ = is_png(d + i, n - i) ? 8 : UINT64_MAX;
        }
        bool fits = !jpeg_ || at < 2 || !is_table_start(d, n, i) || jpeg_table_fits(d, n, i);
        if (at == png_chunk_ && i + 4 <= n) {
          const uint64_t length = be32(d + i);
          fits = fits && png_chunk_fits(length, size_ == UINT64_MAX ? size_ : size_ - std::min(size_, at));
          png_chunk_ = at + 12 + length;
        }
        if (!fits) {
          refused_ = true;
          return 0;
        }
      }
    }
    return refused_ ? 0 : std::min(n, checked_ - pos_);
  }

  FILE *fp_;
  std::vector<uint8_t> window_;  // the file from offset base_ on
  uint64_t base_ = 0;
  size_t pos_ = 0;      // the next byte to hand out
  size_t checked_ = 0;  // bytes before it have been checked
  uint64_t handed_ = 0;
  uint64_t size_ = UINT64_MAX;       // of a regular file
  uint64_t png_chunk_ = UINT64_MAX;  // where the next PNG chunk starts
  bool jpeg_ = false, at_end_ = false, refused_ = false;
};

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
    KIT_LOG(PELORA_LOG_ERR, "Load frame but no file name specified!\n");
    return nullptr;
  }
  FILE *fp = fopen(path, "rb");
  if (!fp) return nullptr;
  file_source source(fp);
  size_t got = 0;
  const uint8_t *head = source.head(kPicHead, &got);
  bool fits = true;
  const int wanted = pic_layout(head, got, &fits);
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = nullptr;
  if (fits) {
    const stbi_io_callbacks io = {file_source::read, file_source::skip, file_source::eof};
    pixels = stbi_load_from_callbacks(&io, &source, &w, &h, &channels, wanted);
  }
  fclose(fp);
  if (source.refused()) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (!pixels) return nullptr;
  if (channels < 1 || channels > 4) {
    KIT_LOG(PELORA_LOG_ERR, "Can not load image [%s] of which channel is [%d]!\n", path, channels);
    stbi_image_free(pixels);
    return nullptr;
  }
  return frame_of_decoded(pixels, w, h, wanted ? wanted : channels);
}

PELORA_EXTERN_C PELORA_API pelora_frame_t *pelora_frame_load_from_memory(const uint8_t *data,
                                                                         int length) {
  if (!data || length <= 0) return nullptr;
  int w = 0, h = 0, channels = 0, layout = 0;
  stbi_uc *pixels = decode(data, static_cast<size_t>(length), &w, &h, &channels, &layout);
  if (!pixels) return nullptr;
  if (channels < 1 || channels > 4) {
    KIT_LOG(PELORA_LOG_ERR, "Can not load image of which channel is [%d]!\n", channels);
    stbi_image_free(pixels);
    return nullptr;
  }
  return frame_of_decoded(pixels, w, h, layout);
}

PELORA_EXTERN_C PELORA_API int pelora_frame_save(const pelora_frame_t *frame, const char *path) {
  const int format = format_of_name(path);
  if (!format) {
    KIT_LOG(PELORA_LOG_ERR, "Unsuppported save format, only support jp[e]g/bmp/png!\n");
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
    KIT_LOG(PELORA_LOG_ERR, "Unsupported save format, only support JPG/BMP/PNG\n");
    return kUnsupported;
  }
  if (!frame) {
    KIT_LOG(PELORA_LOG_ERR, "Invalid input frame!\n");
    return kInvalid;
  }
  if (!buffer || pelora_buffer_mem_type(buffer) != PELORA_MEM_HOST) {
    KIT_LOG(PELORA_LOG_ERR, "Invalid buffer, expect a pelora_buffer with HOST memory!\n");
    return kInvalid;
  }
  Frames2 held;
  const pelora_frame_t *f = nullptr;
  int channels = 0;
  if (int status = writable(frame, format, &held, &f, &channels)) {
    if (is_device(frame) && status != kUnsupported) {
      KIT_LOG(PELORA_LOG_ERR, "Download failed!\n");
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
    KIT_LOG(PELORA_LOG_ERR, "Monochrome frame serialize failed error!\n");
    return kFailed;
  }
  return kOk;
}
