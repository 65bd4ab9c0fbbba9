/*
 * Computes expected results for shape layers by plain index arithmetic and runs the real network
 * to compare with them. The reference functions walk a blob with forEach and copy one element at a
 * time, so each states its layer's mapping from output index to input index. PathRun hides which
 * of two loaders built the network: the constructor loads and records a status, then set, forward
 * and read are called in that order. Callers check load() first, since a network that failed late
 * can still be non-null.
 */
#include "shape_layers_support.h"

#include <gtest/gtest.h>

#include "log.h"
#include "stream_support.h"

namespace yewwrapper_test {

// Values step by 0.5 and are exact in float, so results can be compared with equality. Seed 1
// starts at 4993 and seed 2 at 9993, which keeps blobs of up to 10000 elements apart.
Blob ramp(int64_t n, int64_t c, int64_t h, int64_t w, int seed) {
  Blob b(n, c, h, w);
  for (size_t i = 0; i < b.v.size(); ++i) b.v[i] = float(seed * 10000 + int64_t(i)) * 0.5f - 7.0f;
  return b;
}

void forEach(const std::array<int64_t, 4> &d,
             const std::function<void(const std::array<int64_t, 4> &)> &f) {
  // One array is reused for every call, so f must copy the index to keep or change it. An extent
  // of zero gives no calls.
  std::array<int64_t, 4> i{};
  for (i[0] = 0; i[0] < d[0]; ++i[0])
    for (i[1] = 0; i[1] < d[1]; ++i[1])
      for (i[2] = 0; i[2] < d[2]; ++i[2])
        for (i[3] = 0; i[3] < d[3]; ++i[3]) f(i);
}

Blob concatRef(const std::vector<Blob> &in, int axis) {
  std::array<int64_t, 4> d = in[0].d;
  d[axis] = 0;
  for (const Blob &b : in) d[axis] += b.d[axis];
  Blob out(d[0], d[1], d[2], d[3]);
  // With C extents 3 and 5, the second blob's channel 0 lands at channel 3. Extents off the axis
  // are taken from the first blob.
  int64_t offset = 0;
  for (const Blob &b : in) {
    forEach(b.d, [&](const std::array<int64_t, 4> &i) {
      std::array<int64_t, 4> o = i;
      o[axis] += offset;
      out.at(o) = b.at(i);
    });
    offset += b.d[axis];
  }
  return out;
}

std::vector<Blob> sliceRef(const Blob &in, int axis, const std::vector<int64_t> &points,
                           int tops) {
  // Boundaries including both ends: points 3 and 7 on an extent of 10 give 0, 3, 7, 10 and so
  // pieces of 3, 4 and 3. The number of tops matters only when there are no points.
  std::vector<int64_t> cuts{0};
  if (points.empty())
    for (int t = 1; t < tops; ++t) cuts.push_back(in.d[axis] / tops * t);
  else
    cuts.insert(cuts.end(), points.begin(), points.end());
  cuts.push_back(in.d[axis]);
  std::vector<Blob> out;
  for (size_t t = 0; t + 1 < cuts.size(); ++t) {
    std::array<int64_t, 4> d = in.d;
    d[axis] = cuts[t + 1] - cuts[t];
    Blob b(d[0], d[1], d[2], d[3]);
    forEach(d, [&](const std::array<int64_t, 4> &i) {
      std::array<int64_t, 4> s = i;
      s[axis] += cuts[t];
      b.at(i) = in.at(s);
    });
    out.push_back(b);
  }
  return out;
}

Blob permuteRef(const Blob &in, const std::array<int, 4> &order) {
  Blob out(in.d[order[0]], in.d[order[1]], in.d[order[2]], in.d[order[3]]);
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    std::array<int64_t, 4> s{};
    // Order {0, 2, 3, 1} turns 2 x 3 x 5 x 7 into 2 x 5 x 7 x 3, and output index (n, h, w, c)
    // reads input (n, c, h, w).
    for (int k = 0; k < 4; ++k) s[order[k]] = i[k];
    out.at(i) = in.at(s);
  });
  return out;
}

Blob tileRef(const Blob &in, int axis, int tiles) {
  std::array<int64_t, 4> d = in.d;
  d[axis] *= tiles;
  Blob out(d[0], d[1], d[2], d[3]);
  forEach(d, [&](const std::array<int64_t, 4> &i) {
    std::array<int64_t, 4> s = i;
    s[axis] %= in.d[axis];
    out.at(i) = in.at(s);
  });
  return out;
}

Blob cropRef(const Blob &in, int64_t w, int64_t h) {
  Blob out(in.d[0], in.d[1], h, w);
  // An odd margin rounds down, leaving the extra line at the bottom or right: 5 rows cut to 2
  // start at row 1, 7 columns cut to 2 at column 2.
  const int64_t oy = (in.d[2] - h) / 2, ox = (in.d[3] - w) / 2;
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    out.at(i) = in.at(i[0], i[1], i[2] + oy, i[3] + ox);
  });
  return out;
}

Blob channelShuffleRef(const Blob &in, int64_t group) {
  // numpy: x.reshape(N, g, C / g, H, W).transpose(0, 2, 1, 3, 4)
  Blob out(in.d[0], in.d[1], in.d[2], in.d[3]);
  const int64_t per = in.d[1] / group;
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    // Six channels in 2 groups come out as 0, 3, 1, 4, 2, 5.
    const int64_t j = i[1] / group, g = i[1] % group;
    out.at(i) = in.at(i[0], g * per + j, i[2], i[3]);
  });
  return out;
}

Blob mirrorRef(const Blob &in) {
  Blob out = in;
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    out.at(i) = in.at(i[0], i[1], i[2], in.d[3] - 1 - i[3]);
  });
  return out;
}

Blob spaceToDepthRef(const Blob &in, int64_t f) {
  Blob out(in.d[0], in.d[1] * f * f, in.d[2] / f, in.d[3] / f);
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    // With 3 input channels and f 2, output channel 7 has sub 2 and k 1, so it reads channel 1 at
    // row offset 1, column offset 0.
    const int64_t sub = i[1] / in.d[1], k = i[1] % in.d[1];
    out.at(i) = in.at(i[0], k, i[2] * f + sub / f, i[3] * f + sub % f);
  });
  return out;
}

Blob depthToSpaceRef(const Blob &in, int64_t r) {
  Blob out(in.d[0], in.d[1] / (r * r), in.d[2] * r, in.d[3] * r);
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    // With r 2, output channel 1 at an odd row and even column reads channel 4 + 2 = 6.
    const int64_t c = i[1] * r * r + (i[2] % r) * r + i[3] % r;
    out.at(i) = in.at(i[0], c, i[2] / r, i[3] / r);
  });
  return out;
}

// On an extent of 4, index -2 maps to 2 and index 5 to 1. A padded axis needs an extent of at
// least 2, because on an extent of 1 the index would swing between 1 and -1 without end.
Blob reflectPadRef(const Blob &in, int64_t pw, int64_t ph) {
  // numpy.pad(mode="reflect"): mirrored about the edge element, which is not repeated.
  auto mirror = [](int64_t k, int64_t s) {
    while (k < 0 || k >= s) k = k < 0 ? -k : 2 * (s - 1) - k;
    return k;
  };
  Blob out(in.d[0], in.d[1], in.d[2] + 2 * ph, in.d[3] + 2 * pw);
  forEach(out.d, [&](const std::array<int64_t, 4> &i) {
    out.at(i) = in.at(i[0], i[1], mirror(i[2] - ph, in.d[2]), mirror(i[3] - pw, in.d[3]));
  });
  return out;
}

std::string inputsText(const std::vector<NetInput> &inputs) {
  std::string text;
  for (const NetInput &in : inputs) {
    text += "input: \"" + in.name + "\" input_shape {";
    for (int64_t v : in.d) text += " dim: " + std::to_string(v);
    text += " } ";
  }
  return text;
}

PathRun::PathRun(bool mapPath, const std::string &text, const WeightMap &weights)
    : map_(mapPath) {
  try {
    if (!map_) {
      load_ = caffe_.load(text) ? 0 : -1;
      return;
    }
    MemoryInputStream in(text);
    if (!tree_.parse(in)) {
      ADD_FAILURE() << "test description does not parse: " << text;
      return;
    }
    model_.reset(NetModel::create(NetModelOptions{}));
    // Returning here leaves the status at -1 and no network, so net() gives null.
    if (!model_->load(ParamMap(&tree_), weights)) return;
    net_.reset(new Net());
    load_ = net_->init(model_.get()) && net_->reshape() ? 0 : -1;
  } catch (const check_error &e) {
    load_ = e.status;
  }
}

Net *PathRun::net() const { return map_ ? net_.get() : caffe_.net(); }

LayerParameter *PathRun::parameter(const std::string &layer) const {
  NetModel *m = map_ ? model_.get() : caffe_.model();
  return m ? m->findLayerParameter(layer) : nullptr;
}

void PathRun::set(const NetInput &in) {
  NetTensor *t = net() ? net()->getTensor(in.name) : nullptr;
  ASSERT_NE(t, nullptr) << in.name;
  ASSERT_EQ(size_t(t->getCount()), in.values.size()) << in.name;
  t->setFloatMemoryData(in.values.data());
}

Blob PathRun::read(const std::string &name) {
  NetTensor *t = net() ? net()->getTensor(name) : nullptr;
  if (!t) {
    ADD_FAILURE() << "no tensor named " << name;
    return {};
  }
  // Tensor dims count from W, so they are reversed to give N first.
  Blob b(t->dims[3], t->dims[2], t->dims[1], t->dims[0]);
  t->getFloatMemoryData(b.v.data());
  return b;
}

int PathRun::forward() {
  if (!net()) return -1;
  try {
    net()->forward();
  } catch (const check_error &e) {
    return e.status;
  }
  return 0;
}

void expectBlob(const Blob &want, const Blob &got, const std::string &what) {
  // Shapes are settled before the loop indexes both value arrays by want's size. Only the first
  // wrong element is reported.
  ASSERT_EQ(want.d, got.d) << what << ": shape (N, C, H, W)";
  for (size_t i = 0; i < want.v.size(); ++i)
    if (want.v[i] != got.v[i]) {
      ADD_FAILURE() << what << ": element " << i << " is " << got.v[i] << ", want " << want.v[i];
      return;
    }
}

}  // namespace yewwrapper_test
