// The nchw max pooling entries with vector interiors at one lane width (pooling_nchw_kernels.inc):
// the stride-1 sliding window and the 3x3 packed plane groups (ds).
#include <immintrin.h>

#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/generated/pooling_window.h"

namespace yew::neuron::runtime::x86::pooling {
namespace {

using L = yew::simd::level::Lanes<float>;
constexpr int64_t kL = L::W;

// The 4-wide interior step of both widths.
struct Quad {
  using V = __m128;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float v) { return _mm_set1_ps(v); }
  static V max(V a, V b) { return _mm_max_ps(a, b); }
};

// Sliding window, a border column: the scalar rule (only greater values are taken).
float borderMax(const float *src, const Geometry &g, const Window &rows, int64_t ow) {
  const int64_t ws = ow - g.pw, c0 = max64(ws, 0), c1 = min64(ws + g.kw, g.W);
  float m = kLowest;
  for (int64_t r = rows.r0; r < rows.r1; ++r)
    for (int64_t x = c0; x < c1; ++x)
      if (src[r * g.W + x] > m) m = src[r * g.W + x];
  return m;
}

// Sliding window, consecutive interior outputs from ow: a lane keeps its value only when
// greater than the new one, so a NaN input is taken and the next input replaces it.
template <class T>
void interiorBlock(const float *src, float *dst, const Geometry &g, const Window &rows,
                   int64_t ow) {
  typename T::V acc = T::set1(kLowest);
  for (int64_t r = rows.r0; r < rows.r1; ++r) {
    const float *p = src + r * g.W + ow - g.pw;
    for (int64_t k = 0; k < g.kw; ++k) acc = T::max(acc, T::load(p + k));
  }
  T::store(dst + ow, acc);
}

void slideWindowS1(const float *input, float *output, const Geometry &g) {
  // Interior outputs [u, e4) have windows wholly inside their row (X leaves a kernel's width
  // to spare); X is also held to the row so a short out_w makes every column a border column.
  const int64_t u = g.pw;
  const int64_t X = min64(max64(0, g.W + g.pw - 2 * g.kw + 1), g.OW);
  const int64_t e8 = kL == 8 ? u + 8 * ((X - u) / 8) : u;
  const int64_t e4 = u + 4 * ((X - u) / 4);
  const int64_t left = min64(u, g.OW), right = max64(u, e4);
  for (int64_t p = 0; p < g.planes(); ++p) {
    const float *src = input + p * g.H * g.W;
    for (int64_t oh = 0; oh < g.OH; ++oh) {
      float *dst = output + (p * g.OH + oh) * g.OW;
      const Window rows = rowsOf(g, oh);
      if (rows.r0 >= rows.r1) {
        for (int64_t ow = 0; ow < g.OW; ++ow) dst[ow] = kLowest;
        continue;
      }
      for (int64_t ow = 0; ow < left; ++ow) dst[ow] = borderMax(src, g, rows, ow);
      if constexpr (kL == 8)
        for (int64_t ow = u; ow < e8; ow += 8) interiorBlock<L>(src, dst, g, rows, ow);
      for (int64_t ow = e8; ow < e4; ow += 4) interiorBlock<Quad>(src, dst, g, rows, ow);
      for (int64_t ow = right; ow < g.OW; ++ow) dst[ow] = borderMax(src, g, rows, ow);
    }
  }
}

// ds: the output tile (out_h to even, out_w to a multiple of 4) and the packed input tile that
// covers its windows, positions of kL lanes (one plane each).
struct Tile {
  int64_t oh2, ow4, th, tw;
};

Tile tileOf(int64_t out_h, int64_t out_w, int64_t stride) {
  Tile t;
  t.oh2 = (out_h + 1) / 2 * 2;
  t.ow4 = (out_w + 3) / 4 * 4;
  t.th = stride == 1 ? t.oh2 + 2 : 2 * t.oh2 + 1;
  t.tw = stride == 1 ? t.ow4 + 2 : 2 * t.ow4 + 1;
  return t;
}

void fillLowest(float *&t, int64_t positions) {
  const L::V low = L::set1(kLowest);
  for (int64_t i = 0; i < positions; ++i, t += kL) L::store(t, low);
}

// Tile position (t, u) lane l holds plane l at row t - top, column u - left, or -FLT_MAX. A
// negative right or bottom pad drops columns or rows no window reaches; every count is also
// held to the tile.
void dsPack(const float *in, int64_t H, int64_t W, int64_t left, int64_t right, int64_t top,
            int64_t bottom, int64_t planes, float *tile) {
  const int64_t th = top + H + bottom, tw = left + W + right;
  const int64_t topRows = max64(0, min64(top, th)), dataRows = max64(0, min64(H, th - topRows));
  const int64_t leftCols = max64(0, min64(left, tw)), dataCols = max64(0, min64(W, tw - leftCols));
  const L::V low = L::set1(kLowest);
  float *t = tile;
  fillLowest(t, topRows * tw);
  for (int64_t r = 0; r < dataRows; ++r) {
    fillLowest(t, leftCols);
    const float *rows[kL];
    for (int64_t l = 0; l < kL; ++l) rows[l] = l < planes ? in + (l * H + r) * W : nullptr;
    int64_t x = 0;
    for (; x + kL <= dataCols; x += kL, t += kL * kL) {
      L::V v[kL];
      for (int64_t l = 0; l < kL; ++l) v[l] = rows[l] ? L::load(rows[l] + x) : low;
      L::transpose(v);
      for (int64_t j = 0; j < kL; ++j) L::store(t + j * kL, v[j]);
    }
    for (; x < dataCols; ++x, t += kL)
      for (int64_t l = 0; l < kL; ++l) t[l] = rows[l] ? rows[l][x] : kLowest;
    fillLowest(t, tw - leftCols - dataCols);
  }
  fillLowest(t, (th - topRows - dataRows) * tw);
}

// Output tile (i, j) is the lane-wise maximum of the 3x3 tile positions from row S i, column
// S j; 2x4 blocks share the column maxima of their rows.
template <int S>
void dsTile(const float *tile, int64_t tw, const Tile &shape, float *out) {
  constexpr int kCols = 3 * S + 3;  // tile columns a block of 4 outputs reads
  for (int64_t i = 0; i < shape.oh2; i += 2)
    for (int64_t j = 0; j < shape.ow4; j += 4) {
      const float *r = tile + (S * i * tw + S * j) * kL;
      const int64_t row = tw * kL;
      L::V top[kCols], bottom[kCols];
      for (int u = 0; u < kCols; ++u) {
        const float *p = r + u * kL;
        if constexpr (S == 1) {
          const L::V mid = L::max(L::load(p + row), L::load(p + 2 * row));
          top[u] = L::max(L::load(p), mid);
          bottom[u] = L::max(mid, L::load(p + 3 * row));
        } else {
          const L::V mid = L::load(p + 2 * row);
          top[u] = L::max(L::max(L::load(p), L::load(p + row)), mid);
          bottom[u] = L::max(L::max(mid, L::load(p + 3 * row)), L::load(p + 4 * row));
        }
      }
      float *o = out + (i * shape.ow4 + j) * kL;
      for (int q = 0; q < 4; ++q) {
        L::store(o + q * kL, L::max(L::max(top[S * q], top[S * q + 1]), top[S * q + 2]));
        L::store(o + (shape.ow4 + q) * kL,
                 L::max(L::max(bottom[S * q], bottom[S * q + 1]), bottom[S * q + 2]));
      }
    }
}

// Output plane l element (oh, ow) = output tile (oh, ow) lane l; tile positions past out_h,
// out_w are dropped.
void dsUnpack(const float *otile, int64_t out_h, int64_t out_w, int64_t ow4, int64_t planes,
              float *out) {
  const int64_t plane = out_h * out_w;
  for (int64_t oh = 0; oh < out_h; ++oh) {
    const float *src = otile + oh * ow4 * kL;
    float *dst = out + oh * out_w;
    int64_t ow = 0;
    for (; ow + kL <= out_w; ow += kL) {
      L::V v[kL];
      for (int64_t q = 0; q < kL; ++q) v[q] = L::load(src + (ow + q) * kL);
      L::transpose(v);
      for (int64_t l = 0; l < planes; ++l) L::store(dst + l * plane + ow, v[l]);
    }
    for (; ow < out_w; ++ow)
      for (int64_t l = 0; l < planes; ++l) dst[l * plane + ow] = src[ow * kL + l];
  }
}

template <int S>
void dsDriver(const float *input, int64_t H, int64_t W, int64_t out_h, int64_t out_w, int64_t pad_h,
              int64_t pad_w, int64_t P, void *workspace, float *output) {
  const Tile t = tileOf(out_h, out_w, S);
  float *tile = static_cast<float *>(workspace);
  float *otile = tile + t.th * t.tw * kL;
  for (int64_t g = 0; g * kL < P; ++g) {
    const int64_t planes = min64(kL, P - g * kL);
    dsPack(input + g * kL * H * W, H, W, pad_w, t.tw - W - pad_w, pad_h, t.th - H - pad_h, planes,
           tile);
    dsTile<S>(tile, t.tw, t, otile);
    dsUnpack(otile, out_h, out_w, t.ow4, planes, output + g * kL * out_h * out_w);
  }
}

void dsEntry(const float *input, float *output, void *workspace, const Geometry &g) {
  if (g.kh != 3 || g.kw != 3) return;
  if (g.sh == 1 && g.sw == 1)
    dsDriver<1>(input, g.H, g.W, g.OH, g.OW, g.ph, g.pw, g.planes(), workspace, output);
  else if (g.sh == 2 && g.sw == 2)
    dsDriver<2>(input, g.H, g.W, g.OH, g.OW, g.ph, g.pw, g.planes(), workspace, output);
}

}  // namespace
}  // namespace yew::neuron::runtime::x86::pooling

namespace {
namespace pl = yew::neuron::runtime::x86::pooling;
}

#define POOLING_NCHW_LEVEL(set, lanes, flag)                                                     \
  PELORA_AT_##set(                                                                               \
      static_assert(pl::kL == lanes, "lanes of " #set);                                          \
      void pooling_max_slide_window_fp32_##set(YNCR_POOLING_ARGS) {                              \
        if (*stride_h != 1 || *stride_w != 1) return;                                            \
        pl::slideWindowS1(input, output,                                                         \
                          pl::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h, \
                                         stride_w, pad_h, pad_w));                               \
      } void pooling_max_ds_fp32_##set(const float *input, float *output, void *workspace,       \
                                       YNCR_POOLING_SIZE_ARGS) {                                 \
        pl::dsEntry(input, output, workspace,                                                    \
                    pl::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h,       \
                                   stride_w, pad_h, pad_w));                                     \
      } int32_t pooling_max_ds_fp32_workspace_bytes_##set(YNCR_POOLING_SIZE_ARGS) {              \
        (void)n, (void)c, (void)H, (void)W, (void)pad_h, (void)pad_w;                            \
        return static_cast<int32_t>(pl::dsWorkspaceBytes(lanes, *out_h, *out_w, *kernel_h,       \
                                                         *kernel_w, *stride_h, *stride_w));      \
      })
extern "C" {
#include "yew/neuron/runtime/x86/generated/pooling_nchw_kernels.inc"
}
#undef POOLING_NCHW_LEVEL
