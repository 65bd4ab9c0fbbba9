// The depthwise 3x3 copies of one set (conv_ds_kernels.inc): the operator library's pad, tile and
// unpack templates instantiated with this runtime's names, and the per-image drivers.
#include <assert.h>
#include <limits.h>
#include <string.h>

#include <type_traits>

#include "conv/depthwise/dw_tile.h"
#include "simd/lanes_sse.h"
#include "yew/generated/conv_ds.h"
#include "yew/generated/conv_ds_rows.h"

namespace yew::generated {
namespace {

// Lane types of this file's own, so that these instances never merge with the library's (built
// for other sets) when the linker folds template copies.
template <int Lanes>
struct LanesOf;
template <>
struct LanesOf<8> : yew::simd::level::Lanes<float> {
  static_assert(yew::simd::level::Lanes<float>::W == 8, "8-lane copies need a 256-bit set");
};
template <>
struct LanesOf<4> : yew::simd::Sse<float> {};

template <bool Fused>
using PolicyOf = std::conditional_t<Fused, yew::simd::Fused, yew::simd::ProductThenSum>;

int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// One image: each group of B channels packed into P, computed into T, stored; a last partial
// group with its bias in a zeroed local group, so no bias value past nc is read.
template <int S, int RB, int CB, int B, void (*Pack)(YNCR_DS_PACK_ARGS),
          void (*Kernel)(YNCR_DS_KERNEL_ARGS), void (*Store)(YNCR_DS_STORE_ARGS)>
void dsImage(YNCR_DS_DRIVER_ARGS) {
  assert(bias != nullptr && "the depthwise kernels read nc bias values");
  // A negative pad would make the packer write past P; no such convolution exists.
  if (pad_h < 0 || pad_w < 0 || nc <= 0) return;
  const int64_t Hp = int64_t{in_h} + 2 * int64_t{pad_h}, Wp = int64_t{in_w} + 2 * int64_t{pad_w};
  const int64_t out_h = S == 1 ? Hp - 2 : (Hp - 1) / 2, out_w = S == 1 ? Wp - 2 : (Wp - 1) / 2;
  if (out_h <= 0 || out_w <= 0) return;
  const int64_t R = roundUp(out_h, RB), Q = roundUp(out_w, CB);
  const int64_t PH = 3 + S * (R - 1), PW = 3 + S * (Q - 1);
  if (PH > INT32_MAX || PW > INT32_MAX) return;  // the kernels take 32-bit extents
  float *tile = workspace + PH * PW * B;
  const int bottom = static_cast<int>(PH - pad_h - in_h), right = static_cast<int>(PW - pad_w - in_w);
  const int64_t in_plane = int64_t{in_h} * in_w, out_plane = out_h * out_w;
  for (int64_t c0 = 0; c0 < nc; c0 += B) {
    const int n = static_cast<int>(nc - c0 < B ? nc - c0 : B);
    const float *b = bias + c0;
    alignas(32) float local[B] = {};
    if (n < B) {
      memcpy(local, b, sizeof(float) * n);
      b = local;
    }
    if (in_h <= 0 || in_w <= 0)  // all padding: the packer copies nothing, not even zeros
      memset(workspace, 0, sizeof(float) * static_cast<size_t>(PH * PW * B));
    else
      Pack(input + c0 * in_plane, in_h, in_w, pad_w, right, pad_h, bottom, n, workspace);
    Kernel(workspace, static_cast<int>(R), static_cast<int>(Q), filter + c0 * 9, b, tile);
    Store(tile, static_cast<int>(out_h), static_cast<int>(out_w), static_cast<int>(Q), n,
          output + c0 * out_plane);
  }
}

}  // namespace

#define YNCR_DS_LEVEL(set, copy, lanes)                                                        \
  PELORA_AT_##set(                                                                             \
      static_assert(ds::lanesOf(#copy) == lanes, "lanes of the library's " #copy " level");    \
      void conv_ds_pack_input_##copy(YNCR_DS_PACK_ARGS) {                                      \
        yew_x86::conv::dwPad<LanesOf<lanes>>(input, in_h, in_w, left, right, top, bottom,      \
                                            channels, destination);                           \
      } void conv_ds_f3x3_tile_##copy(YNCR_DS_STORE_ARGS) {                                    \
        yew_x86::conv::dwUnpack<LanesOf<lanes>>(tile, out_h, out_w, Q, channels, output);      \
      })
#define YNCR_DS_KERNEL(set, copy, S_, RB_, CB_)                                                   \
  PELORA_AT_##set(                                                                             \
      static_assert(ds::tileOf(#copy, S_).rb == RB_ && ds::tileOf(#copy, S_).cb == CB_,            \
                    "register block of the library's " #copy " 3x3 stride-" #S_ " tile");        \
      void conv_ds_f3x3s##S_##_r##RB_##c##CB_##_##copy(YNCR_DS_KERNEL_ARGS) {                     \
        constexpr ds::LibraryTile t = ds::tileOf(#copy, S_);                                    \
        yew_x86::conv::dw_tile<3, S_, RB_, CB_, LanesOf<t.lanes>, PolicyOf<t.fused>>(             \
            packed, R, Q, 3 + S_ * (R - 1), 3 + S_ * (Q - 1), filter, bias, tile);               \
      } void conv_ds_f3x3s##S_##_##copy(YNCR_DS_DRIVER_ARGS) {                                  \
        dsImage<S_, RB_, CB_, ds::lanesOf(#copy), conv_ds_pack_input_##copy,                      \
                conv_ds_f3x3s##S_##_r##RB_##c##CB_##_##copy, conv_ds_f3x3_tile_##copy>(           \
            input, in_h, in_w, pad_h, pad_w, filter, bias, nc, workspace, output);             \
      })
#include "yew/generated/conv_ds_kernels.inc"
#undef YNCR_DS_KERNEL
#undef YNCR_DS_LEVEL

}  // namespace yew::generated
