// The ordered references declared in roi_reference.h.
#include "reference/roi_reference.h"

namespace roi_ref {

// A NaN fails the first comparison and yields -1 before any conversion to an integer. The
// conversion truncates, so an index between -1 and 0, such as -0.5, still names image 0.
int64_t imageOf(float v, int64_t N) {
  if (!(v > -1.0f) || !(v < float(N))) return -1;
  return int64_t(v) < N ? int64_t(v) : -1;
}

// Each record reads as image, x1, y1, x2, y2; values past the fifth are ignored when L is larger.
// The output starts at zero and a record naming no image is skipped, so its block stays zero and
// the later blocks keep their places.
Floats roiPool(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH, int64_t PW,
               float s) {
  const int64_t R = int64_t(rois.size()) / L;
  Floats out(size_t(R * m.C * PH * PW), 0.0f);
  for (int64_t r = 0; r < R; ++r) {
    const float *v = &rois[size_t(r * L)];
    const int64_t b = imageOf(v[0], m.N);
    if (b < 0) continue;
    // The corners are scaled and then rounded to whole cells, with halves going away from zero: 40
    // at a scale of 0.0625 is 2.5 and becomes 3.
    const int64_t x1 = llroundf(v[1] * s), y1 = llroundf(v[2] * s);
    const int64_t x2 = llroundf(v[3] * s), y2 = llroundf(v[4] * s);
    // Both corners are inclusive, hence the + 1. The lower limit of 1 keeps a reversed ROI from
    // giving a zero or negative bin size.
    const int64_t rw = std::max<int64_t>(x2 - x1 + 1, 1), rh = std::max<int64_t>(y2 - y1 + 1, 1);
    const float bw = float(rw) / float(PW), bh = float(rh) / float(PH);
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          auto clampTo = [](int64_t v, int64_t hi) {
            return std::min(std::max<int64_t>(v, 0), hi);
          };
          // Flooring the start and taking the ceiling of the end lets neighbouring bins share
          // cells. With rh = 5 and PH = 2, bh is 2.5, so the bins cover rows 0 to 2 and 2 to 4
          // from y1. The ends are exclusive, which is why they clamp to H and W rather than to the
          // last index.
          const int64_t hs = clampTo(y1 + int64_t(floor(double(float(ph) * bh))), m.H);
          const int64_t he = clampTo(y1 + int64_t(ceil(double(float(ph + 1) * bh))), m.H);
          const int64_t ws = clampTo(x1 + int64_t(floor(double(float(pw) * bw))), m.W);
          const int64_t we = clampTo(x1 + int64_t(ceil(double(float(pw + 1) * bw))), m.W);
          float v0 = 0.0f;
          // A bin clamped to nothing, as for an ROI wholly off the map, keeps 0 instead of the
          // -FLT_MAX starting value.
          if (he > hs && we > ws) {
            v0 = -FLT_MAX;
            for (int64_t y = hs; y < he; ++y)
              for (int64_t x = ws; x < we; ++x)
                if (m.at(f, b, c, y, x) > v0) v0 = m.at(f, b, c, y, x);
          }
          // Adding 0.0f turns a maximum of -0.0 into +0.0, which matters to a bitwise comparison.
          out[size_t(((r * m.C + c) * PH + ph) * PW + pw)] = v0 * 1.0f + 0.0f;
        }
  }
  return out;
}

// Averages each bin from a channel of its own, so the map must have at least D * G * G channels.
// The ROI is first resized by s about its centre in image coordinates, and only then brought to
// map cells by t.
Floats psRoiPool(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t D, int64_t G,
                 float t, float s) {
  const int64_t R = int64_t(rois.size()) / L;
  Floats out(size_t(R * D * G * G), 0.0f);
  for (int64_t r = 0; r < R; ++r) {
    const float *v = &rois[size_t(r * L)];
    const int64_t b = imageOf(v[0], m.N);
    if (b < 0) continue;
    const float cx = (v[3] + v[1]) * 0.5f, cy = (v[4] + v[2]) * 0.5f;
    const float hw = (s * (v[3] - v[1])) * 0.5f, hh = (s * (v[4] - v[2])) * 0.5f;
    // Rounding happens before the multiplication by t, so the order affects the result. For x from
    // 10 to 30 and s = 1.5, cx is 20 and hw is 15, giving x1 = 5 and x2 = 35. With t = 0.0625 the
    // left edge is then 0.3125 and the width 36 * 0.0625 - 0.3125 = 1.9375 cells.
    const float x1 = roundf(cx - hw), y1 = roundf(cy - hh), x2 = roundf(hw + cx),
                y2 = roundf(hh + cy);
    const float sw = x1 * t, sh = y1 * t;
    const float rw = std::max((x2 + 1.0f) * t - sw, 0.1f),
                rh = std::max((y2 + 1.0f) * t - sh, 0.1f);
    const float bw = rw / float(G), bh = rh / float(G);
    for (int64_t d = 0; d < D; ++d)
      for (int64_t ph = 0; ph < G; ++ph)
        for (int64_t pw = 0; pw < G; ++pw) {
          auto clampTo = [](int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); };
          const int32_t hs = clampTo(int32_t(floorf(float(ph) * bh + sh)), int32_t(m.H));
          const int32_t he = clampTo(int32_t(ceilf(float(ph + 1) * bh + sh)), int32_t(m.H));
          const int32_t ws = clampTo(int32_t(floorf(float(pw) * bw + sw)), int32_t(m.W));
          const int32_t we = clampTo(int32_t(ceilf(float(pw + 1) * bw + sw)), int32_t(m.W));
          float o = 0.0f;
          if (he > hs && we > ws) {
            // The channels are grouped by output channel, then bin row, then bin column. With G =
            // 7, the bin d = 1, ph = 2, pw = 3 reads channel (1 * 7 + 2) * 7 + 3 = 66.
            const int64_t cin = (d * G + ph) * G + pw;
            float sum = 0.0f;
            for (int32_t y = hs; y < he; ++y)
              for (int32_t x = ws; x < we; ++x) sum += m.at(f, b, cin, y, x);
            // The divisor counts the cells left after clamping, so a bin partly off the map
            // averages just the cells it really covers.
            o = sum / float((we - ws) * (he - hs));
          }
          out[size_t(((r * D + d) * G + ph) * G + pw)] = o;
        }
  }
  return out;
}

// Finds the maximum of the bilinear surface over each whole bin rather than at sample points.
// Inside one grid cell a bilinear function peaks at a corner of the region, so it is enough to
// test the grid points in the bin, the points where its edges cross grid lines, and its four
// corners.
Floats roiAlignExact(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                     int64_t PW, float s) {
  const int64_t R = int64_t(rois.size()) / L;
  Floats out(size_t(R * m.C * PH * PW), 0.0f);
  for (int64_t r = 0; r < R; ++r) {
    const float *v = &rois[size_t(r * L)];
    const int64_t b = imageOf(v[0], m.N);
    if (b < 0) continue;
    const float x1 = s * v[1], y1 = s * v[2], x2 = s * v[3], y2 = s * v[4];
    // Reversed corners collapse to a size of zero. The bin is then a single point, and the
    // candidates below still give it a value.
    const float rh = std::max(0.0f, y2 - y1), rw = std::max(0.0f, x2 - x1);
    const float bh = rh / float(PH), bw = rw / float(PW);
    for (int64_t c = 0; c < m.C; ++c) {
      // Coordinates are clamped to the map, so the surface continues outside it with the border
      // values. This also makes the reads at hs - 1 and he + 1 below valid.
      auto P = [&](int64_t h, int64_t w) {
        h = std::min(std::max<int64_t>(h, 0), m.H - 1);
        w = std::min(std::max<int64_t>(w, 0), m.W - 1);
        return m.at(f, b, c, h, w);
      };
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          const float top = float(ph) * bh + y1, bottom = float(ph + 1) * bh + y1;
          const float left = float(pw) * bw + x1, right = float(pw + 1) * bw + x1;
          // These are the first and last grid rows and columns inside the bin. A bin lying between
          // two rows has none: top 2.2 and bottom 2.8 give hs = 3 and he = 2, so the loops over
          // rows do nothing and the corners supply the value.
          const float hsf = ceilf(top), hef = floorf(bottom), wsf = ceilf(left),
                      wef = floorf(right);
          const int64_t hs = int64_t(hsf), he = int64_t(hef), ws = int64_t(wsf), we = int64_t(wef);
          float mx = -FLT_MAX;
          auto take = [&mx](float x) {
            if (x > mx) mx = x;
          };
          for (int64_t h = hs; h <= he; ++h)
            for (int64_t w = ws; w <= we; ++w) take(P(h, w));
          float g6 = 0.0f, g8 = 0.0f;
          // The top edge is a candidate of its own only when it lies between rows. Row hs - 1
          // weighs hsf - top, so top = 2.2 gives it 0.8 and row 3 gets 0.2. The first product is
          // taken in float and the second in double; evaluating both in one precision can change
          // the last bits.
          if (hsf > top) {
            const float fr = hsf - top;
            for (int64_t w = ws; w <= we; ++w)
              take(float(double(P(hs - 1, w) * fr) + double(P(hs, w)) * (1 - double(fr))));
          }
          if (bottom > hef) {
            // This is the weight of row he, the rest going to he + 1: a bottom of 2.8 gives 0.2
            // and 0.8. It is kept outside the block because the corners use it again.
            g6 = float(double(hef) + 1 - double(bottom));
            for (int64_t w = ws; w <= we; ++w)
              take(float(double(P(he, w) * g6) + double(P(he + 1, w)) * (1 - double(g6))));
          }
          if (wsf > left) {
            const float fr = wsf - left;
            for (int64_t h = hs; h <= he; ++h)
              take(float(double(P(h, ws - 1) * fr) + double(P(h, ws)) * (1 - double(fr))));
          }
          if (right > wef) {
            g8 = float(double(wef) + 1 - double(right));
            for (int64_t h = hs; h <= he; ++h)
              take(float(double(P(h, we) * g8) + double(P(h, we + 1)) * (1 - double(g8))));
          }
          // Describes one bin edge as the two grid lines around it, with q the weight of a and 1 -
          // q that of b. An edge exactly on a grid line has a equal to b and q = 0, so that line
          // gets the full weight.
          struct S {
            int64_t a, b;
            float q;
          };
          const S tops = hsf > top ? S{hs - 1, hs, hsf - top} : S{hs, hs, 0.0f};
          const S bots = bottom > hef ? S{he, he + 1, g6} : S{he, he, 0.0f};
          const S lefts = wsf > left ? S{ws - 1, ws, wsf - left} : S{ws, ws, 0.0f};
          const S rights = right > wef ? S{we, we + 1, g8} : S{we, we, 0.0f};
          const std::pair<S, S> corners[4] = {
              {tops, lefts}, {bots, lefts}, {tops, rights}, {bots, rights}};
          for (const auto &k : corners) {
            const S &rr = k.first, &cc = k.second;
            const float q = rr.q, u = cc.q;
            // The four terms mix float and double products and are added in this fixed order,
            // since regrouping them can round differently.
            const double t1 = double((P(rr.a, cc.a) * q) * u);
            const double t2 = double(P(rr.a, cc.b) * q) * (1 - double(u));
            const double t3 = double(P(rr.b, cc.a)) * (1 - double(q)) * double(u);
            const double t4 = double(P(rr.b, cc.b)) * (1 - double(q)) * (1 - double(u));
            take(float(((t1 + t2) + t3) + t4));
          }
          // The maximum is still at its start when no candidate compared greater, as when all of
          // them are NaN; the output is then 0.
          out[size_t(((r * m.C + c) * PH + ph) * PW + pw)] = mx <= -FLT_MAX ? 0.0f : mx;
        }
    }
  }
  return out;
}

// Places n x n samples strictly inside each bin and keeps the largest. A sample that falls outside
// the clamped bin is skipped, and a bin left with no samples gives 0, as does every bin when n is
// not positive.
Floats alignPoolingMax(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                       int64_t PW, float s, int32_t n, bool blocked) {
  const int64_t R = int64_t(rois.size()) / L;
  Floats out(size_t(R * m.C * PH * PW), 0.0f);
  if (n <= 0) return out;
  for (int64_t r = 0; r < R; ++r) {
    const float *v = &rois[size_t(r * L)];
    const int64_t b = imageOf(v[0], m.N);
    if (b < 0) continue;
    const float x1 = s * v[1], y1 = s * v[2];
    const float rw = (v[3] + 1.0f) * s - x1, rh = (v[4] + 1.0f) * s - y1;
    const float bw = std::max(rw, 1.0f) / float(PW), bh = std::max(rh, 1.0f) / float(PH);
    // Dividing by n + 1 keeps the samples off the bin's edges: a bin 3 cells wide with n = 2 has a
    // step of 1 and samples at offsets 1 and 2.
    const float stw = bw / float(n + 1), sth = bh / float(n + 1);
    auto clampB = [](float x, float hi) { return std::min(x > 0.0f ? x : 0.0f, hi); };
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          const float hs = clampB(float(ph) * bh + y1, float(m.H - 1));
          const float he = clampB(float(ph + 1) * bh + y1, float(m.H - 1));
          const float ws = clampB(float(pw) * bw + x1, float(m.W - 1));
          const float we = clampB(float(pw + 1) * bw + x1, float(m.W - 1));
          float mx = (hs >= he || ws >= we) ? 0.0f : -FLT_MAX;
          bool any = false;
          for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
              // The samples start from the clamped edge but keep the step of the unclamped bin, so
              // some can pass the far edge of a clipped bin. The test below drops them, and as he
              // and we are at most H - 1 and W - 1, it also guarantees that y0 + 1 and x0 + 1 are
              // on the map.
              const float y = float(i) * sth + hs, x = float(j) * stw + ws;
              if (!(y < he && x < we)) continue;
              any = true;
              const int64_t y0 = int64_t(y), x0 = int64_t(x);
              const float fy = y - float(y0), fx = x - float(x0);
              const float p00 = m.at(f, b, c, y0, x0), p01 = m.at(f, b, c, y0, x0 + 1);
              const float p10 = m.at(f, b, c, y0 + 1, x0), p11 = m.at(f, b, c, y0 + 1, x0 + 1);
              float smp;
              // Both branches compute the same bilinear sum, but group the products differently
              // and so may round differently. The caller has to choose the one that matches the
              // layout under test.
              if (blocked)
                smp =
                    (((1 - fx) * (1 - fy) * p00 + ((1 - fy) * fx) * p01) + ((1 - fx) * fy) * p10) +
                    (fx * fy) * p11;
              else
                smp = ((((1 - fy) * p00) * (1 - fx) + ((1 - fy) * p01) * fx) +
                       (fy * p10) * (1 - fx)) +
                      (fy * p11) * fx;
              // Written as a negation so that a NaN sample replaces the maximum. A later sample
              // then replaces that NaN in turn, so the order of the samples matters when NaNs
              // occur.
              if (!(mx > smp)) mx = smp;
            }
          out[size_t(((r * m.C + c) * PH + ph) * PW + pw)] = any ? mx : 0.0f;
        }
  }
  return out;
}

Floats alignPoolingPod(const Map &m, const Floats &f, const Floats &rois, int64_t L, int64_t PH,
                       int64_t PW, float s, int32_t n) {
  const int64_t R = int64_t(rois.size()) / L;
  Floats out(size_t(R * m.C * PH * PW), 0.0f);
  for (int64_t r = 0; r < R; ++r) {
    const float *v = &rois[size_t(r * L)];
    // Records of four values carry no image index: record r belongs to image r, and those from N
    // on leave zero blocks.
    const int64_t b = L == 4 ? (r < m.N ? r : -1) : imageOf(v[0], m.N);
    if (b < 0) continue;
    const float *k = L == 4 ? v : v + 1;
    const float x1 = s * k[0], y1 = s * k[1], x2 = s * k[2], y2 = s * k[3];
    const float rw = std::max(x2 - x1, 1.0f), rh = std::max(y2 - y1, 1.0f);
    const float bw = rw / float(PW), bh = rh / float(PH);
    // Without a fixed n, the sample count follows the bin size: an ROI 20 cells wide over 7 bins
    // has bins of about 2.86 cells and takes 3 samples across. The minimum ROI size of 1 keeps the
    // count at 1 or more.
    const int gh = n > 0 ? n : int(ceil(double(bh))), gw = n > 0 ? n : int(ceil(double(bw)));
    // The divisor is the full sample count, so samples skipped below still count, as zeros.
    const float inv = 1.0f / float(gh * gw), sth = bh / float(gh), stw = bw / float(gw);
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          const float yb = float(ph) * bh + y1, xb = float(pw) * bw + x1;
          float sum = 0.0f;
          for (int iy = 0; iy < gh; ++iy) {
            float y = (float(iy) + 0.5f) * sth + yb;
            // Samples up to one cell before the map are kept and moved to coordinate 0; those
            // further out are skipped.
            if (y < -1.0f || y > float(m.H)) continue;
            y = std::max(y, 0.0f);
            int64_t yl = int64_t(y), yh = yl + 1;
            // At the last row both neighbours become that row and y moves onto it, so ly is 0 and
            // no read goes past the map.
            if (yl >= m.H - 1) yl = yh = m.H - 1, y = float(m.H - 1);
            for (int ix = 0; ix < gw; ++ix) {
              float x = (float(ix) + 0.5f) * stw + xb;
              if (x < -1.0f || x > float(m.W)) continue;
              x = std::max(x, 0.0f);
              int64_t xl = int64_t(x), xh = xl + 1;
              if (xl >= m.W - 1) xl = xh = m.W - 1, x = float(m.W - 1);
              const float ly = y - float(yl), lx = x - float(xl), hy = 1 - ly, hx = 1 - lx;
              // The running sum enters after the first product, not after all four, and this order
              // is part of the expected rounding.
              sum =
                  ((((hx * hy) * m.at(f, b, c, yl, xl) + sum) + (hy * lx) * m.at(f, b, c, yl, xh)) +
                   (hx * ly) * m.at(f, b, c, yh, xl)) +
                  (lx * ly) * m.at(f, b, c, yh, xh);
            }
          }
          out[size_t(((r * m.C + c) * PH + ph) * PW + pw)] = sum * inv;
        }
  }
  return out;
}

// Rounds the channels up to whole blocks of 16, stored as the innermost dimension. With C = 20
// there are two blocks, and the last 12 lanes of the second are padding.
Floats pack16(const Map &m, const Floats &f, const Floats &pad) {
  const int64_t Cb = (m.C + 15) / 16;
  Floats out(size_t(m.N * Cb * 16 * m.H * m.W));
  for (int64_t b = 0; b < m.N; ++b)
    for (int64_t c = 0; c < Cb * 16; ++c)
      for (int64_t y = 0; y < m.H; ++y)
        for (int64_t x = 0; x < m.W; ++x) {
          const size_t to = size_t((((b * Cb + c / 16) * m.H + y) * m.W + x) * 16 + c % 16);
          // Padding is picked by output position and repeats cyclically, so pad must not be empty
          // unless C is a multiple of 16.
          out[to] = c < m.C ? m.at(f, b, c, y, x) : pad[to % pad.size()];
        }
  return out;
}

// Inverse of pack16 for the real channels: channel 17 comes from block 1, lane 1, and the padding
// lanes are never read.
Floats unpack16(const Map &m, const Floats &f) {
  const int64_t Cb = (m.C + 15) / 16;
  Floats out(size_t(m.N * m.C * m.H * m.W));
  for (int64_t b = 0; b < m.N; ++b)
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t y = 0; y < m.H; ++y)
        for (int64_t x = 0; x < m.W; ++x)
          out[size_t(((b * m.C + c) * m.H + y) * m.W + x)] =
              f[size_t((((b * Cb + c / 16) * m.H + y) * m.W + x) * 16 + c % 16)];
  return out;
}

// Boxes are x1, y1, x2, y2. Boxes that merely touch pass the first test but have no overlap width
// or height and return 0, which also avoids 0 / 0 for two empty boxes. Boxes (0, 0, 2, 2) and (1,
// 1, 3, 3) give 1 / (4 + 4 - 1), about 0.14.
float iou(const float *a, const float *b) {
  if (b[0] > a[2] || b[2] < a[0] || b[1] > a[3] || b[3] < a[1]) return 0.0f;
  const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (!(iw > 0.0f) || !(ih > 0.0f)) return 0.0f;
  auto area = [](const float *x) {
    return x[0] > x[2] || x[1] > x[3] ? 0.0f : (x[3] - x[1]) * (x[2] - x[0]);
  };
  const float inter = ih * iw;
  return inter / (area(a) + area(b) - inter);
}

// For each image, decodes the boxes, suppresses overlaps class by class, cuts the survivors to the
// best keep_top_k and appends rows grouped by ascending class. A background of -1 skips decoding
// and all classes, so no rows result.
Floats detect(const Detection &d, int64_t N, int64_t P, const Floats &loc, const Floats &conf,
              const Floats &priors, int64_t capacity, int32_t *count) {
  Floats rows;
  for (int64_t i = 0; i < N; ++i) {
    std::vector<std::vector<float>> boxes(static_cast<size_t>(P));
    for (int64_t p = 0; p < P && d.background != -1; ++p) {
      // The priors hold P boxes followed by P sets of four variances, and all images share them.
      const float *q = &priors[size_t(4 * p)], *var = &priors[size_t(4 * P + 4 * p)];
      const float *o = &loc[size_t((i * P + p) * 4)];
      const float pw = q[2] - q[0], ph = q[3] - q[1];
      const float pcx = (q[0] + q[2]) * 0.5f, pcy = (q[1] + q[3]) * 0.5f;
      // Offsets are relative to the prior's size. A prior from 0.1 to 0.3 with variance 0.1 and
      // offset 0.5 moves its centre from 0.2 to 0.05 * 0.2 + 0.2 = 0.21.
      const float cx = (var[0] * o[0]) * pw + pcx, cy = (var[1] * o[1]) * ph + pcy;
      const float w = expf(var[2] * o[2]) * pw, h = expf(var[3] * o[3]) * ph;
      boxes[size_t(p)] = {cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f};
    }
    std::map<int32_t, std::vector<int64_t>> kept;
    int64_t total = 0;
    for (int32_t c = 0; c < d.K && d.background != -1; ++c) {
      if (c == d.background) continue;
      std::vector<std::pair<float, int64_t>> cand;
      for (int64_t p = 0; p < P; ++p) {
        const float sc = conf[size_t((i * P + p) * d.K + c)];
        if (sc > d.confidence) cand.push_back({sc, p});
      }
      // The stable sort leaves equal scores in prior order, which decides which of two equal boxes
      // suppresses the other. A negative top_k means no cut.
      std::stable_sort(cand.begin(), cand.end(),
                       [](const auto &a, const auto &b) { return a.first > b.first; });
      if (d.top_k >= 0 && size_t(d.top_k) < cand.size()) cand.resize(size_t(d.top_k));
      std::vector<int64_t> list;
      for (const auto &k : cand) {
        bool keep = true;
        // Candidates are compared with kept boxes only, so a suppressed box suppresses nothing. An
        // overlap equal to the threshold is kept.
        for (int64_t j : list)
          if (!(iou(boxes[size_t(k.second)].data(), boxes[size_t(j)].data()) <= d.nms))
            keep = false;
        if (keep) list.push_back(k.second);
      }
      total += int64_t(list.size());
      kept[c] = list;
    }
    if (d.keep_top_k >= 0 && total > d.keep_top_k) {
      struct T {
        float s;
        int32_t c;
        int64_t p;
      };
      std::vector<T> all;
      for (const auto &e : kept)
        for (int64_t p : e.second)
          all.push_back({conf[size_t((i * P + p) * d.K + e.first)], e.first, p});
      // Entries were gathered by ascending class, so on equal scores the lower class survives the
      // cut.
      std::stable_sort(all.begin(), all.end(), [](const T &a, const T &b) { return a.s > b.s; });
      all.resize(size_t(d.keep_top_k));
      kept.clear();
      for (const T &t : all) kept[t.c].push_back(t.p);
    }
    auto clip = [](float v) { return std::max(std::min(v, 1.0f), 0.0f); };
    for (const auto &e : kept)
      for (int64_t p : e.second) {
        // The capacity covers the rows of all images together. The break leaves only the inner
        // loop, but later classes and images meet the same test and add nothing.
        if (int64_t(rows.size()) / 7 >= capacity) break;
        const std::vector<float> &b = boxes[size_t(p)];
        // Boxes are clipped to 0..1 only here, so suppression worked on the unclipped ones.
        rows.insert(rows.end(),
                    {float(i), float(e.first), conf[size_t((i * P + p) * d.K + e.first)],
                     clip(b[0]), clip(b[1]), clip(b[2]), clip(b[3])});
      }
  }
  *count = int32_t(rows.size() / 7);
  return rows;
}

// Flow plane 0 holds the x displacement and plane 1 the y displacement, both in pixels.
void moved(const Warp &s, const Floats &flow, int64_t b, int64_t y, int64_t x, float *xp,
           float *yp) {
  *xp = float(x) + flow[size_t(((b * 2) * s.h + y) * s.w + x)];
  *yp = float(y) + flow[size_t(((b * 2 + 1) * s.h + y) * s.w + x)];
}

// Conversion truncates toward zero: 2.25 gives x0 = 2 and weights 0.75 and 0.25 across. A position
// of -0.25 gives x0 = 0 with a fraction of -0.25, so the weights leave 0..1 though they still sum
// to 1.
Weights weightsAt(float xp, float yp) {
  Weights q;
  q.x0 = int64_t(xp);
  q.y0 = int64_t(yp);
  const float fx = xp - float(q.x0), fy = yp - float(q.y0);
  q.w[0] = (1 - fx) * (1 - fy);
  q.w[1] = (1 - fy) * fx;
  q.w[2] = (1 - fx) * fy;
  q.w[3] = fy * fx;
  return q;
}

Floats backwardWarp(const Warp &s, const Floats &img, const Floats &flow, float fill) {
  Floats out(img.size());
  const Map m{s.n, s.c, s.h, s.w};
  for (int64_t b = 0; b < s.n; ++b)
    for (int64_t y = 0; y < s.h; ++y)
      for (int64_t x = 0; x < s.w; ++x) {
        float xp, yp;
        moved(s, flow, b, y, x, &xp, &yp);
        for (int64_t c = 0; c < s.c; ++c) {
          float &o = out[size_t(((b * s.c + c) * s.h + y) * s.w + x)];
          // The negated test also sends NaN positions to fill, before weightsAt converts them.
          if (!(xp >= 0 && yp >= 0 && xp < float(s.w) && yp < float(s.h))) {
            o = fill;
            continue;
          }
          const Weights q = weightsAt(xp, yp);
          // Positions between the last pixel and the image's edge are accepted, so the far
          // neighbour is clamped and the border pixel repeats.
          const int64_t x1 = std::min(q.x0 + 1, s.w - 1), y1 = std::min(q.y0 + 1, s.h - 1);
          o = ((q.w[0] * m.at(img, b, c, q.y0, q.x0) + q.w[1] * m.at(img, b, c, q.y0, x1)) +
               q.w[2] * m.at(img, b, c, y1, q.x0)) +
              q.w[3] * m.at(img, b, c, y1, x1);
        }
      }
  return out;
}

// Unlike backwardWarp, checks each neighbour separately and drops those outside without rescaling
// the rest. At x = 3.5 in a width of 4, only half of column 3's value remains.
Floats backwardWarpmig(const Warp &s, const Floats &img, const Floats &flow) {
  Floats out(img.size());
  const Map m{s.n, s.c, s.h, s.w};
  for (int64_t b = 0; b < s.n; ++b)
    for (int64_t y = 0; y < s.h; ++y)
      for (int64_t x = 0; x < s.w; ++x) {
        float xp, yp;
        moved(s, flow, b, y, x, &xp, &yp);
        const Weights q = weightsAt(xp, yp);
        for (int64_t c = 0; c < s.c; ++c) {
          float sum = 0.0f;
          for (int k = 0; k < 4; ++k) {
            // Bit 0 of k steps in x and bit 1 in y, matching the order of the weights.
            const int64_t nx = q.x0 + (k & 1), ny = q.y0 + (k >> 1);
            if (nx >= 0 && nx < s.w && ny >= 0 && ny < s.h) sum += q.w[k] * m.at(img, b, c, ny, nx);
          }
          out[size_t(((b * s.c + c) * s.h + y) * s.w + x)] = sum;
        }
      }
  return out;
}

Floats bilinearSample(const Warp &s, const Floats &img, const Floats &grid) {
  Floats out(size_t(s.n * s.c * s.h * s.w));
  const Map m{s.n, s.c, s.h, s.w};
  for (int64_t b = 0; b < s.n; ++b)
    for (int64_t y = 0; y < s.h; ++y)
      for (int64_t x = 0; x < s.w; ++x) {
        const float g0 = grid[size_t(((b * 2) * s.h + y) * s.w + x)];
        const float g1 = grid[size_t(((b * 2 + 1) * s.h + y) * s.w + x)];
        // Plane 1 gives x and plane 0 gives y, mapping -1..1 onto the first to last pixel: with w
        // = 5, a value of 0 lands on column 2.
        const float gx = ((1 + g1) * float(s.w - 1)) * 0.5f,
                    gy = ((g0 + 1) * float(s.h - 1)) * 0.5f;
        // Subtracting 1 below zero makes up for truncation. An exact -1 gives x0 = -2, but its
        // whole weight then falls on x0 + 1, so the sample is the same.
        const int64_t x0 = int64_t(gx) - (gx < 0 ? 1 : 0), y0 = int64_t(gy) - (gy < 0 ? 1 : 0);
        const float tx = 1 - (gx - float(x0)), ty = 1 - (gy - float(y0)), sx = 1 - tx, sy = 1 - ty;
        for (int64_t c = 0; c < s.c; ++c) {
          auto P = [&](int64_t yy, int64_t xx) {
            return xx >= 0 && xx < s.w && yy >= 0 && yy < s.h ? m.at(img, b, c, yy, xx) : 0.0f;
          };
          out[size_t(((b * s.c + c) * s.h + y) * s.w + x)] =
              (((sx * P(y0, x0 + 1)) * ty + (P(y0, x0) * tx) * ty) + (P(y0 + 1, x0) * tx) * sy) +
              (sx * P(y0 + 1, x0 + 1)) * sy;
        }
      }
  return out;
}

// Adds to the arrays without clearing them, so the caller chooses their starting values and does
// the division. The weights have the image's full shape, one per channel.
void splat(const Warp &s, const Floats &img, const Floats &flow, bool clamped, Floats &values,
           Floats &weights) {
  for (int64_t b = 0; b < s.n; ++b)
    for (int64_t y = 0; y < s.h; ++y)
      for (int64_t x = 0; x < s.w; ++x) {
        float xp, yp;
        moved(s, flow, b, y, x, &xp, &yp);
        if (clamped && !(xp >= 0 && yp >= 0 && xp < float(s.w) && yp < float(s.h))) continue;
        const Weights q = weightsAt(xp, yp);
        for (int64_t c = 0; c < s.c; ++c) {
          const float v = img[size_t(((b * s.c + c) * s.h + y) * s.w + x)];
          int64_t at[4];
          bool in[4];
          for (int k = 0; k < 4; ++k) {
            int64_t nx = q.x0 + (k & 1), ny = q.y0 + (k >> 1);
            // Clamping can fold several neighbours onto one border cell, which then collects all
            // their weights.
            if (clamped) nx = std::min(nx, s.w - 1), ny = std::min(ny, s.h - 1);
            in[k] = nx >= 0 && nx < s.w && ny >= 0 && ny < s.h;
            at[k] = ((b * s.c + c) * s.h + ny) * s.w + nx;
          }
          if (clamped) {
            for (int k = 0; k < 4; ++k) values[size_t(at[k])] += v * q.w[k];
            for (int k = 0; k < 4; ++k) weights[size_t(at[k])] += q.w[k];
          } else {
            for (int k = 0; k < 4; ++k)
              if (in[k]) values[size_t(at[k])] += v * q.w[k], weights[size_t(at[k])] += q.w[k];
          }
        }
      }
}

// Splats both images into separate accumulators, merges them cell by cell and returns the
// normalised values with the merged weights.
std::pair<Floats, Floats> forwardWarp(const Warp &s, const Floats &a, const Floats &fa,
                                      const Floats &b, const Floats &fb, float fill) {
  const size_t N = a.size();
  // A fill of -0.0 compares equal to zero and becomes +0.0 here.
  const float start = fill == 0.0f ? 0.0f : fill;
  Floats va(N, start), wa(N, start), vb(N, start), wb(N, start);
  splat(s, a, fa, true, va, wa);
  splat(s, b, fb, true, vb, wb);
  for (size_t e = 0; e < N; ++e) {
    // Where just one image has gathered more than 1.8, that image is dropped: weights 2.0 and 1.0
    // leave only the second. If both exceed 1.8, or neither does, they are added.
    if (wa[e] > 1.8f && wb[e] < 1.8f) {
      va[e] = wa[e] = 0.0f;
    } else if (wb[e] > 1.8f && wa[e] < 1.8f) {
      vb[e] = wb[e] = 0.0f;
    }
    va[e] = vb[e] + va[e];
    wa[e] = wa[e] + wb[e];
    // Cells with almost no weight keep their undivided sum, avoiding a division by zero.
    if (double(wa[e]) > 0.0001) va[e] = va[e] / wa[e];
  }
  return {va, wa};
}

std::pair<Floats, Floats> forwardWarpmig(const Warp &s, const Floats &img, const Floats &flow) {
  Floats v(img.size(), 0.0f), w(img.size(), 0.0f);
  splat(s, img, flow, false, v, w);
  // Cells that no pixel reached have weight 0 and stay 0.
  for (size_t e = 0; e < v.size(); ++e)
    if (w[e] > 0.0f) v[e] = v[e] / w[e];
  return {v, w};
}

}  // namespace roi_ref
