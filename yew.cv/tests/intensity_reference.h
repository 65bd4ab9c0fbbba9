// The intensity kernels' plain references and the pictures made for them, defined in
// intensity_reference.cc, which compiles optimised (CMakeLists.txt) however its callers compile.
#pragma once

#include <stdint.h>

#include <array>
#include <random>
#include <vector>

#include "intensity_test_support.h"

namespace yew_cv_ref {

using pelora::testing::Image;

float ref_luma_mean(const Image<uint8_t> &im);

// One step of the running sum, byte 0 weighted 0.299.
float luma_step(float s, const uint8_t *p);

// Pixels whose term over the float grid 2^(e-23) of the binade at k = 23 - e is exactly half-way
// between two steps: 299 b0 + 587 b1 + 114 b2 = 1000 x the term, so T 2^k / 1000 is an odd
// multiple of 1/2. Only k <= 2 has any.
std::vector<std::array<uint8_t, 3>> tie_pixels(int k);

// A picture built step by step along its own running sum: in every binade the sum passes, one
// pixel in tie_every is a tie there, one in white_every (if any) is white, to climb fast, and
// the rest random in lo..hi. With flat > 1 the ties come as flat stretches of that many pixels
// from a multiple of flat in the row (where the kernel's blocks and chunks start), between
// random pixels. Padding holds the canary.
Image<uint8_t> tie_picture(int w, int h, int pad, uint32_t tie_every, uint32_t white_every, int lo,
                           int hi, std::mt19937 *rng, int flat = 1);

// Every colour once: 4096 x 4096 pixels (the fourth byte varies too), made once per process.
const Image<uint8_t> &colour_cube(int cn);

// HSV to colour as written: single-precision scaling, sector rows, +0.5 and truncation.
void ref_hsv_to_bgr(int H, int S, int V, int range, uint8_t out[3]);

// ref_hsv_to_bgr over a whole continuous picture of HSV triples, into cn channels (blue first
// unless blue is 2; alpha 255).
std::vector<uint8_t> ref_colour_from_hsv(const Image<uint8_t> &hsv, int cn, int blue, int range);

}  // namespace yew_cv_ref
