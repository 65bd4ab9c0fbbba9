// Image bytes of any kind through the decoder, from memory and from a file (which is read as it
// is decoded): frames of both have the same sides and format, and a frame that comes back from
// memory must hold its sides' pixels (read whole here) and encode again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelora/pelora_aux.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_log.h"

namespace {

// The file each input is written to, removed at exit.
struct temporary_file {
  std::string name = "/tmp/aux_image_fuzz_XXXXXX";
  temporary_file() {
    const int fd = mkstemp(&name[0]);
    if (fd < 0) std::abort();
    close(fd);
  }
  ~temporary_file() { unlink(name.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    pelora_log_set_level(PELORA_LOG_ERR + 1);
    return pelora_env_init("aux_image_fuzz") == 0;
  }();
  if (!ready || size > (1u << 24)) return 0;
  pelora_frame_t *f = pelora_frame_load_from_memory(data, static_cast<int>(size));
  static const temporary_file file;
  FILE *out = fopen(file.name.c_str(), "wb");
  if (!out || fwrite(data, 1, size, out) != size || fclose(out) != 0) std::abort();
  pelora_frame_t *g = pelora_frame_load(file.name.c_str());
  // The decoder itself treats missing bytes differently in memory and in a stream, so only
  // frames both give are compared: the header they are read from is the same.
  if (f && g && (f->width != g->width || f->height != g->height || f->pixfmt != g->pixfmt)) {
    fprintf(stderr, "memory load %dx%d, file load %dx%d\n", f->width, f->height, g->width,
            g->height);
    std::abort();
  }
  pelora_frame_free(&g);
  if (!f) return 0;
  if (f->width <= 0 || f->height <= 0 || f->width > (1 << 14) || f->height > (1 << 14))
    std::abort();
  const int bpp = pelora_frame_pixel_size(f->pixfmt);
  unsigned sum = 0;
  for (int y = 0; y < f->height; ++y) {
    const uint8_t *row = f->plane[0] + static_cast<int64_t>(y) * f->stride[0];
    for (int x = 0; x < f->width * bpp; ++x) sum += row[x];
  }
  if (int64_t{f->width} * f->height <= 4096) {
    pelora_buffer_t *out = pelora_buffer_alloc(0, PELORA_MEM_HOST);
    if (pelora_frame_encode(f, 1 + static_cast<int>(sum % 3), out) != 0) std::abort();
    pelora_buffer_free(&out);
  }
  pelora_frame_free(&f);
  return 0;
}
