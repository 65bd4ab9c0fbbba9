// Frame preprocessing: the per-frame record handed to a graph input's transform, the image
// library calls it goes through, and the process-wide transfer caches.
#pragma once

#include <cstdint>

#include "pelora/pelora_aux.h"
#include "transfer_cache.h"

// One frame of an input's transform, taken from a frame that the network keeps referenced.
struct frame_image_t {
  uint32_t pixfmt;
  uint32_t width;
  uint32_t height;
  int64_t user_value;
  uint32_t plane_num;
  uint8_t *plane[4];
  uint32_t stride[4];
  void *data;          // the frame's pixel buffer
  uint64_t data_size;  // its byte size
  void *extra_info;    // the extra-info bytes, NULL without
};

namespace dorn {

// The image library as preprocessing reaches it; tests put recorders in its place.
struct AuxCalls {
  int (*transform_to_tensor)(const pelora_transform_param_t *param);
  int (*cvt_color)(const pelora_frame_t *src, pelora_frame_t **dst, uint32_t pixfmt);
  int (*resize)(const pelora_frame_t *src, pelora_frame_t **dst, pelora_size2d_t size);
};

AuxCalls &aux_calls();
// The library's own functions.
const AuxCalls &aux_library();

// Copies in device memory and in host memory; NULL between uninstall and install.
TransferCache *upload_cache();
TransferCache *download_cache();

// PELORA_PIXFMT_BGR24, RGB24 or GRAY for a pelora_tensor_color_e; 0 (after an ERR) otherwise.
uint32_t get_frame_fmt_from_tensor_color(uint32_t color);

}  // namespace dorn
