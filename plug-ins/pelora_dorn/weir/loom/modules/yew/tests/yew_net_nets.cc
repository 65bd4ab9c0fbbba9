/*
 * Builds small networks as serialised protobuf bytes and works out in plain loops the values they
 * should give. Wire appends encoded fields to a string; blob, layer and withInput nest such
 * strings, and the network builders join them into one message. Weights, bias and test inputs are
 * seeded, so the serialised network and its reference share the same numbers.
 */
#include "yew_net_nets.h"

#include <cmath>
#include <random>

#include <cstring>

namespace yew_net_test {
namespace {

// The NetParameter wire form, written by hand: the plug-in test cannot link the generated classes
// a second time beside the plug-in's own.
struct Wire {
  std::string out;
  // Seven bits a byte, lowest group first, with the high bit set on every byte but the last: 300
  // becomes 0xAC 0x02.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }
  // The shift binds before the or, so field 100 of type 2 gives 802, written as 0xA2 0x06.
  void tag(int field, int type) { varint(static_cast<uint64_t>(field) << 3 | type); }
  void bytes(int field, const std::string &b) {
    tag(field, 2);
    varint(b.size());
    out += b;
  }
  void number(int field, int64_t v) {
    tag(field, 0);
    varint(static_cast<uint64_t>(v));
  }
};

std::string packedFloats(const std::vector<float> &v) {
  std::string b(v.size() * 4, '\0');
  std::memcpy(&b[0], v.data(), b.size());
  return b;
}

std::string blob(const std::vector<int64_t> &shape, const std::vector<float> &data) {
  Wire dims, s, b;
  for (int64_t d : shape) dims.varint(static_cast<uint64_t>(d));
  s.bytes(1, dims.out);  // BlobShape.dim, packed
  b.bytes(7, s.out);     // BlobProto.shape
  b.bytes(5, packedFloats(data));
  return b.out;
}

// extra must already be encoded fields with their own tags, because it is appended as it stands.
std::string layer(const char *name, const char *type, const char *bottom, const char *top,
                  const std::string &extra = "") {
  Wire l;
  l.bytes(1, name);
  l.bytes(2, type);
  l.bytes(3, bottom);
  l.bytes(4, top);
  return l.out + extra;
}

Wire withInput(int64_t n, int64_t c, int64_t h, int64_t w) {
  Wire net;
  net.bytes(1, "classifier");
  net.bytes(3, "data");
  for (int64_t d : {n, c, h, w}) net.number(4, d);
  return net;
}

}  // namespace

std::vector<float> seededValues(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float &x : v) x = dist(gen);
  return v;
}

ClassifierNet::ClassifierNet(int64_t n, int64_t c, int64_t h, int64_t w, int64_t m)
    : n(n), c(c), h(h), w(w), m(m),
      weights(seededValues(static_cast<size_t>(c * h * w * m), 11)),
      bias(seededValues(static_cast<size_t>(m), 12)) {}

std::string ClassifierNet::serialised() const {
  Wire net = withInput(n, c, h, w), fc, param;
  param.number(1, m);              // num_output
  fc.bytes(117, param.out);        // inner_product_param
  // Field 7 is repeated and keeps its order: weights first, then bias. The weights hold one row of
  // c * h * w values per output, the layout reference() indexes as o * k + i.
  fc.bytes(7, blob({m, c * h * w}, weights));
  fc.bytes(7, blob({m}, bias));
  net.bytes(100, layer("fc", "InnerProduct", "data", "fc", fc.out));
  net.bytes(100, layer("prob", "Softmax", "fc", "prob"));
  return net.out;
}

std::vector<float> ClassifierNet::reference(const std::vector<float> &x) const {
  // The batch follows from the data: 420 values at k = 60 are a batch of 7, whatever n says.
  const int64_t k = c * h * w, batch = static_cast<int64_t>(x.size()) / k;
  std::vector<float> logits(static_cast<size_t>(batch * m));
  for (int64_t b = 0; b < batch; ++b)
    for (int64_t o = 0; o < m; ++o) {
      double s = bias[o];
      for (int64_t i = 0; i < k; ++i) s += double(weights[o * k + i]) * x[b * k + i];
      logits[b * m + o] = static_cast<float>(s);
    }
  return softmaxReference(logits, batch, m, 1);
}

std::string softmaxNet(int64_t n, int64_t c, int64_t h, int64_t w) {
  Wire net = withInput(n, c, h, w);
  net.bytes(100, layer("prob", "Softmax", "data", "prob"));
  return net.out;
}

std::vector<float> softmaxReference(const std::vector<float> &x, int64_t n, int64_t c,
                                    int64_t inner) {
  std::vector<float> y(x.size());
  for (int64_t b = 0; b < n; ++b)
    for (int64_t i = 0; i < inner; ++i) {
      // Channel j of this position lies j * inner further on. With c = 3, inner = 4, b = 1 and i =
      // 2 the base is 14 and the channels sit at 14, 18 and 22.
      const int64_t base = b * c * inner + i;
      // Taking the largest value off first keeps each exponential at or below 1, so large inputs
      // cannot overflow, and the sum is at least 1.
      double mx = x[base], sum = 0;
      for (int64_t j = 1; j < c; ++j) mx = std::max(mx, double(x[base + j * inner]));
      for (int64_t j = 0; j < c; ++j) sum += std::exp(x[base + j * inner] - mx);
      for (int64_t j = 0; j < c; ++j)
        y[base + j * inner] = static_cast<float>(std::exp(x[base + j * inner] - mx) / sum);
    }
  return y;
}

}  // namespace yew_net_test
