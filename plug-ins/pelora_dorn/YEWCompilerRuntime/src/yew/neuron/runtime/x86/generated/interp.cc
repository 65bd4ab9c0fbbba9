// Bilinear interpolation: the nchw entry and bodies (plain x86-64), the fourth level's empty
// entry and its workspace size.
#include "yew/neuron/runtime/x86/generated/interp.h"

#include "yew/neuron/runtime/x86/generated/interp_body.h"

namespace {

namespace interp = yew::neuron::runtime::x86::interp;

// Every channel is a plane of its own, one float per pixel: n = 2 and c = 3 give 6 planes.
struct Planes {
  static constexpr int64_t kLanes = 1;
  static int64_t planes(int64_t n, int64_t c) { return n * c; }
  // The brackets fix the order of the additions; regrouping them can change a result's last bits.
  static void combine(float *out, const float *p00, const float *p01, const float *p10,
                      const float *p11, float w00, float w01, float w10, float w11) {
    *out = ((w00 * *p00 + w01 * *p01) + w10 * *p10) + w11 * *p11;
  }
};

}  // namespace

extern "C" {

YNCR_INTERP_DEFINE_BODY(interp_fp32_nchw_half_pixel, Planes, false)
YNCR_INTERP_DEFINE_BODY(interp_fp32_nchw_align_corners, Planes, true)

YNCR_INTERP_ENTRY(interp_fp32_nchw) {
  // With h = 10 and pads of -1 and -2, run passes a window height of 7 and an offset of 1: window
  // row 0 is stored row 1.
  interp::run(interp_fp32_nchw_half_pixel, interp_fp32_nchw_align_corners, input, n, c, h, w,
              out_h, out_w, pad_beg, pad_end, align_corners, output);
}

void interp_fp32_n16chw_isa4096(const float *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t, int32_t, bool, float *, void *) {}

int64_t interp_fp32_workspace_bytes_isa4096(int32_t, int32_t, int32_t out_h, int32_t out_w,
                                            int32_t, int32_t, bool) {
  // Widening each extent first keeps the sum from overflowing 32 bits; 4 rows and 6 columns give
  // 160 bytes.
  return (static_cast<int64_t>(out_h) + static_cast<int64_t>(out_w)) * 16;
}

}  // extern "C"
