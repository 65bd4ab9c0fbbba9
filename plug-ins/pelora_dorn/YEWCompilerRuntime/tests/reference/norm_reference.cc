// The ordered references declared in norm_reference.h.
#include "reference/norm_reference.h"

namespace yew_ref {

int64_t at(bool blocked, int64_t C, int64_t S, int64_t b, int64_t ch, int64_t p) {
  if (!blocked) return (b * C + ch) * S + p;
  const int64_t Cp = (C + 15) / 16 * 16;
  // For C = 20 and S = 4, the element b = 1, ch = 17, p = 2 lies at ((1 * 2 + 1) * 4 + 2) * 16 + 1
  // = 225.
  return ((b * (Cp / 16) + ch / 16) * S + p) * 16 + ch % 16;
}

// Parameter vectors may hold just the real channels; padding lanes past their end then read 0
// instead of running off the vector.
float lane(const std::vector<float> &a, int64_t ch) {
  return ch < static_cast<int64_t>(a.size()) ? a[ch] : 0.0f;
}

std::vector<float> batchNorm(bool blocked, int64_t N, int64_t C, int64_t S,
                             const std::vector<float> &x, float eps, const std::vector<float> &mean,
                             const std::vector<float> &var) {
  std::vector<float> y(x.size());
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < paddedChannels(blocked, C); ++ch) {
      const float root = sqrtf(lane(var, ch) + eps);
      // The reciprocal is rounded once per channel and then multiplied in. Dividing d by root
      // directly could differ in the last bit. A padding lane with no parameters gets 1 /
      // sqrt(eps).
      const float f = 1.0f / root;
      for (int64_t p = 0; p < S; ++p) {
        const int64_t i = at(blocked, C, S, b, ch, p);
        const float d = x[i] - lane(mean, ch);
        y[i] = d * f;
      }
    }
  return y;
}

std::vector<float> bnGlobal(bool blocked, int64_t N, int64_t C, int64_t S,
                            const std::vector<float> &x, float eps, const std::vector<float> &mean,
                            const std::vector<float> &var, const std::vector<float> &scale,
                            const std::vector<float> &bias) {
  std::vector<float> y(x.size());
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < paddedChannels(blocked, C); ++ch) {
      const float root = sqrtf(lane(var, ch) + eps);
      // Scale is folded into the factor before the pixel loop, so each pixel takes one
      // multiplication and then the bias. Scaling after normalising would round in another order.
      const float f = lane(scale, ch) / root;
      for (int64_t p = 0; p < S; ++p) {
        const int64_t i = at(blocked, C, S, b, ch, p);
        const float d = x[i] - lane(mean, ch);
        const float m = d * f;
        y[i] = m + lane(bias, ch);
      }
    }
  return y;
}

std::vector<float> bnStatistics(bool blocked, int64_t N, int64_t C, int64_t H, int64_t W,
                                const std::vector<float> &x) {
  const int64_t S = H * W, Cp = paddedChannels(blocked, C);
  const float r = 1.0f / (static_cast<float>(N) * static_cast<float>(H) * static_cast<float>(W));
  // The means fill the first Cp entries and the variances the next Cp, so the variances start at
  // the padded count when blocked.
  std::vector<float> stats(2 * Cp);
  for (int64_t ch = 0; ch < Cp; ++ch) {
    float mean = 0.0f;
    // The first pass sums the values and sets mean; the second sums squared distances from it.
    // term captures mean by reference and so sees the finished value, which is why the passes
    // cannot be merged.
    for (int pass = 0; pass < 2; ++pass) {
      auto term = [&](float v) {
        if (pass == 0) return v;
        const float d = v - mean;
        return d * d;
      };
      float total;
      if (blocked) {
        // In the blocked layout each channel has one running sum across all images and pixels.
        total = 0.0f;
        for (int64_t b = 0; b < N; ++b)
          for (int64_t p = 0; p < S; ++p) total = total + term(x[at(true, C, S, b, ch, p)]);
      } else {
        float v[4] = {0, 0, 0, 0}, t = 0.0f;
        for (int64_t b = 0; b < N; ++b)
          for (int64_t p = 0; p < S; ++p) {
            const float s = term(x[at(false, C, S, b, ch, p)]);
            // Each image's last S % 4 pixels go to t. With S = 10, pixels 0 to 7 fill the four
            // lanes and 8 and 9 the tail. The sums carry on from image to image.
            if (p < S / 4 * 4)
              v[p % 4] = v[p % 4] + s;
            else
              t = t + s;
          }
        // The tail joins lane 0 before the other lanes are added, an order that affects the final
        // bits.
        total = (((v[0] + t) + v[1]) + v[2]) + v[3];
      }
      if (pass == 0)
        mean = stats[ch] = total * r;
      else
        stats[Cp + ch] = total * r;
    }
  }
  return stats;
}

std::vector<float> scaleNchw(int64_t outer, int64_t channels, int64_t inner,
                             const std::vector<float> &x, const std::vector<float> &s,
                             const std::vector<float> *bias) {
  std::vector<float> y(x.size());
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t c = 0; c < channels; ++c)
      for (int64_t j = 0; j < inner; ++j) {
        const int64_t i = (o * channels + c) * inner + j;
        const float m = x[i] * s[c];
        // bias may be null, and then the product is stored as it is.
        y[i] = bias ? m + (*bias)[c] : m;
      }
  return y;
}

std::vector<float> scaleBlocked(int64_t N, int64_t C, int64_t S, const std::vector<float> &x,
                                const std::vector<float> &s, const std::vector<float> *bias) {
  std::vector<float> y(x.size());
  for (int64_t b = 0; b < N; ++b)
    for (int64_t ch = 0; ch < paddedChannels(true, C); ++ch)
      for (int64_t p = 0; p < S; ++p) {
        const int64_t i = at(true, C, S, b, ch, p);
        // Padding lanes beyond the end of s are multiplied by 0, so finite input there gives zero.
        const float m = x[i] * lane(s, ch);
        y[i] = bias ? m + lane(*bias, ch) : m;
      }
  return y;
}

void groupNorm(int L, int64_t N, int64_t C, int64_t S, int64_t group, const std::vector<float> &x,
               float eps, const std::vector<float> &gamma, const std::vector<float> &beta,
               std::vector<float> &y) {
  // Each group is normalised as one run of cpg * S values, and group must divide C. With C = 8,
  // group = 2 and S = 9, cpg is 4 and M is 36.
  const int64_t cpg = C / group, M = cpg * S;
  const float m = static_cast<float>(M);
  for (int64_t b = 0; b < N; ++b)
    for (int64_t g = 0; g < group; ++g) {
      const float *p = x.data() + (b * C + g * cpg) * S;
      const float mean = lanesThenTail(M, L, [&](int64_t i) { return p[i]; }) / m;
      // The squared distances need the finished mean, so the group is traversed a second time.
      const float var = lanesThenTail(M, L,
                                      [&](int64_t i) {
                                        const float d = p[i] - mean;
                                        return d * d;
                                      }) /
                        m;
      // eps is added under the root here, whereas layerNorm adds it to the root itself.
      const float k = 1.0f / sqrtf(var + eps);
      for (int64_t i = 0; i < M; ++i) {
        // The run is contiguous in nchw, so i / S recovers the channel within the group.
        const int64_t ch = g * cpg + i / S;
        // The channel's gamma multiplies k first and the distance second; the other grouping could
        // round differently.
        const float a = k * gamma[ch];
        const float d = p[i] - mean;
        const float q = d * a;
        y[(b * C + g * cpg) * S + i] = q + beta[ch];
      }
    }
}

void instancePlane(int64_t S, const float *x, bool affine, float gamma, float beta, float eps,
                   float *y) {
  const float d = static_cast<float>(S);
  float stat[2] = {0, 0};
  // Pass 0 leaves the mean in stat[0], which term then reads in pass 1 to build the variance in
  // stat[1].
  for (int pass = 0; pass < 2; ++pass) {
    auto term = [&](int64_t i) {
      if (pass == 0) return x[i];
      const float e = x[i] - stat[0];
      return e * e;
    };
    float acc = 0.0f;
    // Each run of 8 is summed from zero and divided by S before it joins acc. With S = 20 there
    // are two such runs, and elements 16 to 19 form the tail, divided separately. Dividing once at
    // the end would give other bits.
    for (int64_t q = 0; q + 8 <= S; q += 8) {
      float t = 0.0f;
      for (int64_t i = q; i < q + 8; ++i) t = t + term(i);
      acc = acc + t / d;
    }
    float u = 0.0f;
    for (int64_t i = S / 8 * 8; i < S; ++i) u = u + term(i);
    stat[pass] = acc + u / d;
  }
  const float ve = stat[1] + eps;
  for (int64_t i = 0; i < S; ++i) {
    const float diff = x[i] - stat[0];
    // diff * gamma is rounded in float; the root, the division and the addition of beta are in
    // double, narrowed once at the end. Gamma and beta are ignored when affine is false.
    y[i] = affine ? static_cast<float>(static_cast<double>(diff * gamma) / sqrt(double(ve)) +
                                       double(beta))
                  : static_cast<float>(static_cast<double>(diff) / sqrt(double(ve)));
  }
}

std::vector<float> layerNorm(int64_t outer, int64_t inner, const std::vector<float> &x, float eps,
                             const std::vector<float> *gamma, const std::vector<float> *beta) {
  std::vector<float> y(x.size());
  const float d = static_cast<float>(inner);
  for (int64_t r = 0; r < outer; ++r) {
    const float *p = x.data() + r * inner;
    const float mean = lanesThenTail(inner, 4, [&](int64_t i) { return p[i]; }) / d;
    const float var = lanesThenTail(inner, 4,
                                    [&](int64_t i) {
                                      const float e = p[i] - mean;
                                      return e * e;
                                    }) /
                      d;
    const float sd = sqrtf(var);
    const float k = 1.0f / (sd + eps);
    for (int64_t j = 0; j < inner; ++j) {
      const float q = (p[j] - mean) * k;
      // gamma alone decides whether the affine step runs, so a non-null gamma requires a non-null
      // beta.
      y[r * inner + j] = gamma ? q * (*gamma)[j] + (*beta)[j] : q;
    }
  }
  return y;
}

std::vector<float> lrn(int64_t N, int64_t C, int64_t S, const std::vector<float> &x, int P,
                       float alpha, float k) {
  const float a = alpha / static_cast<float>(P);
  // The window runs from ch - pre to ch - pre + P - 1. P = 5 gives two channels on each side; an
  // even P = 4 gives one below and two above.
  const int64_t pre = (P - 1) / 2;
  std::vector<float> y(x.size()), energy(x.size());
  auto square = [&](int64_t b, int64_t ch, int64_t p) {
    // Window positions outside the channels count as zero energy, which spares the sliding update
    // any edge cases.
    if (ch < 0 || ch >= C) return 0.0f;
    const float v = x[(b * C + ch) * S + p];
    return v * v;
  };
  for (int64_t b = 0; b < N; ++b)
    for (int64_t p = 0; p < S; ++p) {
      // The energy starts at k, so k is part of the running value and is not added again per
      // channel.
      float e = k;
      for (int64_t q = 0; q < P; ++q) e = a * square(b, q - pre, p) + e;
      energy[(b * C) * S + p] = e;
      for (int64_t ch = 1; ch < C; ++ch) {
        // Sliding by one adds the entering square and removes the leaving one: for P = 5 and ch =
        // 3, channel 5 enters and channel 0 leaves. Rounding carries over from channel to channel,
        // so summing each window afresh would not match bit for bit.
        const float diff = square(b, ch + P - 1 - pre, p) - square(b, ch - 1 - pre, p);
        e = diff * a + e;
        energy[(b * C + ch) * S + p] = e;
      }
    }
  const int64_t total = N * C * S;
  for (int64_t i = 0; i < total; ++i) {
    // The last total % 4 elements, counted over the whole tensor and not per plane, add the
    // constant in double before narrowing, which can change the last bit.
    const float t = i < total / 4 * 4 ? energy[i] + 0.0001f
                                      : static_cast<float>(static_cast<double>(energy[i]) + 0.0001);
    const float cube = (t * t) * t;
    // Two square roots of the cube give t to the power 0.75 without calling pow.
    y[i] = x[i] / sqrtf(sqrtf(cube));
  }
  return y;
}

std::vector<float> softmax(int64_t outer, int64_t length, int64_t inner,
                           const std::vector<float> &x) {
  std::vector<float> y(x.size());
  for (int64_t i = 0; i < outer; ++i)
    for (int64_t j = 0; j < inner; ++j) {
      auto idx = [&](int64_t a) { return (i * length + a) * inner + j; };
      float m = -FLT_MAX;
      // A NaN fails the comparison and leaves m unchanged, so it does not become the maximum.
      for (int64_t a = 0; a < length; ++a) m = x[idx(a)] >= m ? x[idx(a)] : m;
      float sum = 0.0f;
      // Subtracting the maximum keeps the exponents of finite input at or below 0, so expf cannot
      // overflow.
      for (int64_t a = 0; a < length; ++a) sum = sum + expf(x[idx(a)] - m);
      for (int64_t a = 0; a < length; ++a) y[idx(a)] = expf(x[idx(a)] - m) / sum;
    }
  return y;
}

std::vector<float> reduce(bool variance, int64_t outer, int64_t length, int64_t inner,
                          const std::vector<float> &x) {
  std::vector<float> y(static_cast<size_t>(outer * inner));
  for (int64_t i = 0; i < outer; ++i)
    for (int64_t j = 0; j < inner; ++j) {
      float s = 0.0f;
      for (int64_t a = 0; a < length; ++a) s = s + x[(i * length + a) * inner + j];
      const float mean = s / static_cast<float>(length);
      float q = 0.0f;
      for (int64_t a = 0; a < length; ++a) {
        const float e = x[(i * length + a) * inner + j] - mean;
        q = q + e * e;
      }
      // The variance divides by length - 1, unlike bnStatistics, so a length of 1 gives 0 / 0,
      // which is NaN.
      y[i * inner + j] = variance ? q / static_cast<float>(length - 1) : mean;
    }
  return y;
}

std::vector<int> topIndices(const std::vector<float> &line, int k, bool largest) {
  struct Pair {
    float v;
    int i;
  };
  std::vector<Pair> pairs;
  for (size_t j = 0; j < line.size(); ++j) pairs.push_back({line[j], static_cast<int>(j)});
  // k must not exceed the line's length. Only values are compared and partial_sort is not stable,
  // so the order of equal values is not guaranteed to follow their indices. NaN would break the
  // ordering the sort relies on.
  std::partial_sort(pairs.begin(), pairs.begin() + k, pairs.end(),
                    [&](const Pair &a, const Pair &b) { return largest ? a.v > b.v : a.v < b.v; });
  std::vector<int> out;
  for (int r = 0; r < k; ++r) out.push_back(pairs[r].i);
  return out;
}

}  // namespace yew_ref
