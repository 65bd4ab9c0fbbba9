// The ordered references declared in movement_reference.h.
#include "reference/movement_reference.h"

namespace yew_ref {

void concatNchw(const std::vector<std::vector<float>> &in, const std::vector<Dims> &dims, int axis,
                std::vector<float> &out) {
  int64_t total = 0;
  for (const Dims &d : dims) total += d[axis];
  // The other extents come from the first input, so dims must not be empty and the inputs must
  // agree on every axis but the joined one. out must already be large enough.
  const Dims o = dims[0].with(axis, total);
  int64_t offset = 0;
  for (size_t j = 0; j < in.size(); ++j) {
    forEach(dims[j], [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
      int64_t i[4] = {b, ch, y, x};
      // Moving one coordinate by the extents already placed maps input to output. With channel
      // counts 3 and 5, channel 2 of the second input lands at 5.
      i[axis] += offset;
      out[o.at(i[0], i[1], i[2], i[3])] = in[j][dims[j].at(b, ch, y, x)];
    });
    offset += dims[j][axis];
  }
}

void concatN16chw(const std::vector<std::vector<float>> &in, const std::vector<Dims> &dims,
                  uint32_t skip, std::vector<float> &out) {
  int64_t total = 0;
  for (const Dims &d : dims) total += d.c;
  const Dims o = dims[0].with(1, total);
  int64_t offset = 0;
  for (size_t j = 0; j < in.size(); ++j) {
    const Dims &d = dims[j];
    const bool last = j + 1 == in.size();
    // The mask has 32 bits and the index wraps, so input 32 shares bit 0 with input 0. A skipped
    // input still advances offset below, so later inputs keep their places.
    if (!((skip >> (j % 32)) & 1)) {
      // The last input also covers the output's padding. With 8 then 20 channels the total is 28,
      // padded to 32: lanes is 24, and since offset 8 is not on a block, lanes 20 to 23 become 0.
      // With 16 then 20, lanes 20 to 31 copy the input's own padding.
      const int64_t lanes = last ? o.padded() - offset : d.c;
      for (int64_t b = 0; b < o.n; ++b)
        for (int64_t ch = 0; ch < lanes; ++ch)
          for (int64_t y = 0; y < o.h; ++y)
            for (int64_t x = 0; x < o.w; ++x)
              out[o.at16(b, offset + ch, y, x)] =
                  ch < d.c || offset % 16 == 0 ? in[j][d.at16(b, ch, y, x)] : 0.0f;
    }
    offset += d.c;
  }
}

void sliceNchw(const std::vector<float> &in, const Dims &d, int axis,
               const std::vector<int32_t> &points, std::vector<std::vector<float>> &out) {
  // k points give k + 1 spans and must ascend. An extent of 10 cut at 3 and 7 gives [0,3), [3,7)
  // and [7,10).
  for (size_t i = 0; i <= points.size(); ++i) {
    const int64_t start = i == 0 ? 0 : points[i - 1];
    const int64_t end = i == points.size() ? d[axis] : points[i];
    const Dims od = d.with(axis, end - start);
    forEach(od, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
      int64_t s[4] = {b, ch, y, x};
      s[axis] += start;
      out[i][od.at(b, ch, y, x)] = in[d.at(s[0], s[1], s[2], s[3])];
    });
  }
}

void sliceN16chw(const std::vector<float> &in, const Dims &d, int axis,
                 const std::vector<int32_t> &points, std::vector<std::vector<float>> &out) {
  const size_t k = points.size();
  // Cutting another axis leaves the channel blocks intact, so lanes map one to one and padding is
  // copied with them.
  if (axis != 1) {
    for (size_t i = 0; i <= k; ++i) {
      const int64_t start = i == 0 ? 0 : points[i - 1];
      const int64_t end = i == k ? d[axis] : points[i];
      const Dims od = d.with(axis, end - start);
      for (int64_t b = 0; b < od.n; ++b)
        for (int64_t ch = 0; ch < od.padded(); ++ch)
          for (int64_t y = 0; y < od.h; ++y)
            for (int64_t x = 0; x < od.w; ++x) {
              int64_t s[4] = {b, ch, y, x};
              s[axis] += start;
              out[i][od.at16(b, ch, y, x)] = in[d.at16(s[0], s[1], s[2], s[3])];
            }
    }
    return;
  }
  // With no points this stays true, and the single output is copied in whole blocks.
  bool aligned = true;
  for (int32_t p : points) aligned = aligned && p % 16 == 0;
  for (size_t i = 0; i <= k; ++i) {
    const int64_t start = i == 0 ? 0 : points[i - 1];
    const int64_t real = (i == k ? d.c : points[i]) - start;
    const Dims od = d.with(1, real);
    // The last output may run on into the input's padding, up to its own padded size. With 20
    // channels cut at 8, start is 8 and extent is min(32 - 8, 16) = 16, so output lanes 12 to 15
    // hold input lanes 20 to 23.
    int64_t extent = i == k ? std::min(d.padded() - start, od.padded()) : real;
    for (int64_t q = 0; 16 * q < extent; ++q) {
      const int64_t r = std::min<int64_t>(16, extent - 16 * q);
      // A partial block is copied whole when every point is aligned, or when it starts on a block
      // and has at least 12 lanes. Cut at 16 and 30, the middle output has r = 14 and its lanes 14
      // and 15 receive input channels 30 and 31; with r = 10 they would be left alone.
      const bool whole = aligned || (start % 16 == 0 && r >= 12);
      const int64_t lanes = whole ? 16 : r;
      for (int64_t b = 0; b < d.n; ++b)
        for (int64_t l = 0; l < lanes; ++l)
          for (int64_t y = 0; y < d.h; ++y)
            for (int64_t x = 0; x < d.w; ++x)
              out[i][od.at16(b, 16 * q + l, y, x)] = in[d.at16(b, start + 16 * q + l, y, x)];
    }
  }
}

// The channels are read as g rows of c / g and taken column by column, so g must divide c. For c =
// 6 and g = 2 the sources are 0, 3, 1, 4, 2, 5.
int64_t shuffledSource(int64_t j, int64_t c, int64_t g) { return (j % g) * (c / g) + j / g; }

void shuffle(const std::vector<float> &in, const Dims &d, int64_t g, bool blocked,
             std::vector<float> &out) {
  // The walk covers the real channels only, so in the blocked layout the output's padding lanes
  // keep their values.
  forEach(d, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
    const int64_t f = shuffledSource(ch, d.c, g);
    if (blocked)
      out[d.at16(b, ch, y, x)] = in[d.at16(b, f, y, x)];
    else
      out[d.at(b, ch, y, x)] = in[d.at(b, f, y, x)];
  });
}

void transpose(const std::vector<float> &in, const Dims &d, const int perm[4],
               std::vector<float> &out) {
  const Dims o{d[perm[0]], d[perm[1]], d[perm[2]], d[perm[3]]};
  forEach(o, [&](int64_t a0, int64_t a1, int64_t a2, int64_t a3) {
    int64_t s[4];
    const int64_t a[4] = {a0, a1, a2, a3};
    // Output axis i is input axis perm[i]. With perm {0, 2, 3, 1} the last output coordinate
    // becomes the input channel. perm must name each axis once, or an entry of s is left unset.
    for (int i = 0; i < 4; ++i) s[perm[i]] = a[i];
    out[o.at(a0, a1, a2, a3)] = in[d.at(s[0], s[1], s[2], s[3])];
  });
}

// The edge element is not repeated. With pad 2 and extent 5, y = 0 maps to 2 and y = 7 maps to 10
// - 2 - 5 = 3. pad must be below extent for the result to stay in range.
int64_t reflect(int64_t y, int64_t pad, int64_t extent) {
  const int64_t t = y - pad;
  return t < 0 ? -t : t < extent ? t : 2 * extent - 2 - t;
}

void reflectionPad(const std::vector<float> &in, const Dims &d, int64_t ph, int64_t pw,
                   std::vector<float> &out) {
  const Dims o{d.n, d.c, d.h + 2 * ph, d.w + 2 * pw};
  forEach(o, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
    out[o.at(b, ch, y, x)] = in[d.at(b, ch, reflect(y, ph, d.h), reflect(x, pw, d.w))];
  });
}

void crop(const std::vector<float> &in, const Dims &d, int64_t ch_, int64_t cw,
          std::vector<float> &out) {
  const Dims o{d.n, d.c, ch_, cw};
  // The division truncates, so an odd surplus loses its extra row at the bottom: cropping 7 to 4
  // drops one row above and two below.
  const int64_t oy = (d.h - ch_) / 2, ox = (d.w - cw) / 2;
  forEach(o, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
    out[o.at(b, ch, y, x)] = in[d.at(b, ch, y + oy, x + ox)];
  });
}

void nnupsample(const std::vector<float> &in, const Dims &d, int64_t f, float alpha, float beta,
                std::vector<float> &out) {
  const Dims o{d.n, d.c, d.h * f, d.w * f};
  forEach(o, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
    float &t = out[o.at(b, ch, y, x)];
    const float v = in[d.at(b, ch, y / f, x / f)] * alpha;
    // With beta zero the old output is not read, so stale NaN cannot spread. Adding v to 0.0f also
    // turns a -0 into +0.
    t = (beta == 0.0f ? 0.0f : beta * t) + v;
  });
}

void subpixelDown(const std::vector<float> &in, const Dims &o, int64_t r, std::vector<float> &out) {
  const Dims d{o.n, o.c / (r * r), o.h * r, o.w * r};
  forEach(o, [&](int64_t b, int64_t j, int64_t k, int64_t l) {
    // The position inside the r x r cell varies slowest over the output channels. For r = 2 and
    // d.c = 3, j = 7 gives q = 2: input channel 1, row offset 1, column offset 0.
    const int64_t q = j / d.c;
    out[o.at(b, j, k, l)] = in[d.at(b, j % d.c, k * r + q / r, l * r + q % r)];
  });
}

void subpixelUp(const std::vector<float> &in, const Dims &o, int64_t r, std::vector<float> &out) {
  const Dims d{o.n, o.c * r * r, o.h / r, o.w / r};
  forEach(o, [&](int64_t b, int64_t j, int64_t k, int64_t l) {
    // Here the cell position varies fastest over the input channels, the opposite of subpixelDown,
    // so the two do not undo each other when both r and the smaller channel count exceed 1.
    out[o.at(b, j, k, l)] = in[d.at(b, j * r * r + (k % r) * r + l % r, k / r, l / r)];
  });
}

Tap interpTap(int64_t i, int64_t out, int64_t eff, int64_t stored, int64_t padBeg, bool align,
              bool columns) {
  float s;
  if (align) {
    // Aligned corners map the last output onto the last input. A single output uses ratio 0, which
    // avoids dividing by zero.
    const float r = out > 1 ? static_cast<float>(eff - 1) / static_cast<float>(out - 1) : 0.0f;
    s = static_cast<float>(i) * r;
  } else {
    const float scale = static_cast<float>(eff) / static_cast<float>(out);
    s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    // Samples before the first centre clamp to position 0 with no blend. Positions are in the
    // padded plane, and subtracting padBeg turns them into stored indices, so padBeg must not be
    // positive if the first tap is to lie in the plane.
    if (s < 0.0f) return {-padBeg, -padBeg, 0.0f};
  }
  // s is not negative here, so truncation is floor. For eff = 4, out = 8, i = 3 without alignment,
  // s = 1.25, giving i0 = 1 and l = 0.25.
  const int64_t i0 = static_cast<int64_t>(s);
  const float l = s - static_cast<float>(i0);
  const int64_t bound = align && columns ? eff : stored;
  int64_t i1 = i0 < bound - 1 ? i0 + 1 : i0;
  // The second tap falls back to the first when it would pass the end of the stored plane.
  if (i1 - padBeg > stored - 1) i1 = i0;
  return {i0 - padBeg, i1 - padBeg, l};
}

void interp(const std::vector<float> &in, const Dims &d, int64_t oh, int64_t ow, int64_t padBeg,
            int64_t padEnd, bool align, bool blocked, std::vector<float> &out) {
  // Counting the padded channels as real makes forEach visit the padding lanes too, and leaves the
  // at16 offsets unchanged.
  const Dims o{d.n, blocked ? d.padded() : d.c, oh, ow};
  const Dims id{d.n, blocked ? d.padded() : d.c, d.h, d.w};
  const int64_t effH = d.h + padBeg + padEnd, effW = d.w + padBeg + padEnd;
  forEach(o, [&](int64_t b, int64_t ch, int64_t y, int64_t x) {
    const Tap ty = interpTap(y, oh, effH, d.h, padBeg, align, false);
    const Tap tx = interpTap(x, ow, effW, d.w, padBeg, align, true);
    auto p = [&](int64_t yy, int64_t xx) {
      return blocked ? in[id.at16(b, ch, yy, xx)] : in[id.at(b, ch, yy, xx)];
    };
    const float hy = 1.0f - ty.l, hx = 1.0f - tx.l;
    const float w00 = hx * hy, w01 = tx.l * hy, w10 = hx * ty.l, w11 = tx.l * ty.l;
    float v;
    if (blocked) {
      // The innermost product is rounded alone, then w01, w10 and w11 are fused in that order.
      // Another nesting would round differently.
      v = std::fmaf(
          w11, p(ty.i1, tx.i1),
          std::fmaf(w10, p(ty.i1, tx.i0), std::fmaf(w01, p(ty.i0, tx.i1), w00 * p(ty.i0, tx.i0))));
      out[o.at16(b, ch, y, x)] = v;
    } else {
      // Volatile forces each product to round to float, so none of them can be fused into the sum.
      volatile float a = w00 * p(ty.i0, tx.i0), bb = w01 * p(ty.i0, tx.i1);
      volatile float cc = w10 * p(ty.i1, tx.i0), dd = w11 * p(ty.i1, tx.i1);
      v = ((a + bb) + cc) + dd;
      out[o.at(b, ch, y, x)] = v;
    }
  });
}

}  // namespace yew_ref
