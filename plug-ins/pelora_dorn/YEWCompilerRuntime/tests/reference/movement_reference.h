// Plain references of the data-movement and resampling entries: one output element at a time,
// by the element maps, never by the entries' copies. Tensors are float vectors; Dims name an
// nchw shape, and n16chw offsets pad the channels to 16.
// Defined in movement_reference.cc, which compiles optimised (references.cmake) however its callers
// compile.
#ifndef YEW_RUNTIME_TESTS_REFERENCE_MOVEMENT_REFERENCE_H
#define YEW_RUNTIME_TESTS_REFERENCE_MOVEMENT_REFERENCE_H

#include <stdint.h>

#include <cmath>
#include <vector>

namespace yew_ref {

struct Dims {
  int64_t n, c, h, w;
  int64_t operator[](int i) const { return i == 0 ? n : i == 1 ? c : i == 2 ? h : w; }
  int64_t padded() const { return (c + 15) / 16 * 16; }
  int64_t count(bool blocked = false) const { return n * (blocked ? padded() : c) * h * w; }
  int64_t at(int64_t b, int64_t ch, int64_t y, int64_t x) const {
    return ((b * c + ch) * h + y) * w + x;
  }
  // n16chw offset; ch may name a padding lane.
  int64_t at16(int64_t b, int64_t ch, int64_t y, int64_t x) const {
    return (b * padded() + ch / 16 * 16) * h * w + (y * w + x) * 16 + ch % 16;
  }
  Dims with(int axis, int64_t e) const {
    Dims d = *this;
    (axis == 0 ? d.n : axis == 1 ? d.c : axis == 2 ? d.h : d.w) = e;
    return d;
  }
};

template <class F>
void forEach(const Dims &d, F &&f) {
  for (int64_t b = 0; b < d.n; ++b)
    for (int64_t ch = 0; ch < d.c; ++ch)
      for (int64_t y = 0; y < d.h; ++y)
        for (int64_t x = 0; x < d.w; ++x) f(b, ch, y, x);
}

// Concatenation along axis of nchw inputs.
void concatNchw(const std::vector<std::vector<float>> &in, const std::vector<Dims> &dims, int axis,
                std::vector<float> &out);

// Channel concatenation of n16chw inputs; skipped inputs leave their channels. The output's
// padding lanes: the last input's own padding when it starts on a block, else 0.0.
void concatN16chw(const std::vector<std::vector<float>> &in, const std::vector<Dims> &dims,
                  uint32_t skip, std::vector<float> &out);

// Slicing at points into points + 1 outputs (nchw).
void sliceNchw(const std::vector<float> &in, const Dims &d, int axis,
               const std::vector<int32_t> &points, std::vector<std::vector<float>> &out);

// Slicing n16chw. Along channels every output lane written holds input channel start + lane:
// the real ones, and the padding lanes a whole block copy or the last output's share of the
// input's padding reaches; other lanes keep their values.
void sliceN16chw(const std::vector<float> &in, const Dims &d, int axis,
                 const std::vector<int32_t> &points, std::vector<std::vector<float>> &out);

int64_t shuffledSource(int64_t j, int64_t c, int64_t g);

void shuffle(const std::vector<float> &in, const Dims &d, int64_t g, bool blocked,
             std::vector<float> &out);

void transpose(const std::vector<float> &in, const Dims &d, const int perm[4],
               std::vector<float> &out);

int64_t reflect(int64_t y, int64_t pad, int64_t extent);

void reflectionPad(const std::vector<float> &in, const Dims &d, int64_t ph, int64_t pw,
                   std::vector<float> &out);

void crop(const std::vector<float> &in, const Dims &d, int64_t ch_, int64_t cw,
          std::vector<float> &out);

void nnupsample(const std::vector<float> &in, const Dims &d, int64_t f, float alpha, float beta,
                std::vector<float> &out);

// o: the output's dims.
void subpixelDown(const std::vector<float> &in, const Dims &o, int64_t r, std::vector<float> &out);

void subpixelUp(const std::vector<float> &in, const Dims &o, int64_t r, std::vector<float> &out);

// One coordinate of bilinear sampling, in stored-plane indices.
struct Tap {
  int64_t i0, i1;
  float l;
};

Tap interpTap(int64_t i, int64_t out, int64_t eff, int64_t stored, int64_t padBeg, bool align,
              bool columns);

// Bilinear resize to oh x ow; blocked: n16chw with every lane (padding included) by the fused
// chain, else nchw with rounded products summed left to right.
void interp(const std::vector<float> &in, const Dims &d, int64_t oh, int64_t ow, int64_t padBeg,
            int64_t padEnd, bool align, bool blocked, std::vector<float> &out);

}  // namespace yew_ref

#endif
