// Shared by the shape-layer tests: 4-D blobs in N, C, H, W order (W fastest, as the tensors lay
// them out), plain reference rearrangements, and networks run from either description path.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_SHAPE_LAYERS_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_SHAPE_LAYERS_SUPPORT_H

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layer_net_support.h"
#include "parammap.h"
#include "weights.h"

namespace yewwrapper_test {

struct Blob {
  std::array<int64_t, 4> d{1, 1, 1, 1};  // N, C, H, W
  std::vector<float> v;

  Blob() = default;
  Blob(int64_t n, int64_t c, int64_t h, int64_t w) : d{n, c, h, w}, v(size_t(n * c * h * w)) {}
  float &at(int64_t n, int64_t c, int64_t h, int64_t w) {
    return v[size_t(((n * d[1] + c) * d[2] + h) * d[3] + w)];
  }
  float at(int64_t n, int64_t c, int64_t h, int64_t w) const {
    return v[size_t(((n * d[1] + c) * d[2] + h) * d[3] + w)];
  }
  float &at(const std::array<int64_t, 4> &i) { return at(i[0], i[1], i[2], i[3]); }
  float at(const std::array<int64_t, 4> &i) const { return at(i[0], i[1], i[2], i[3]); }
};

// Distinct values, so that any misplaced element shows.
Blob ramp(int64_t n, int64_t c, int64_t h, int64_t w, int seed);
// Calls f for every index of the blob's shape, outermost first.
void forEach(const std::array<int64_t, 4> &d, const std::function<void(const std::array<int64_t, 4> &)> &f);

// References, axes outer first (0 = N .. 3 = W).
Blob concatRef(const std::vector<Blob> &in, int axis);
std::vector<Blob> sliceRef(const Blob &in, int axis, const std::vector<int64_t> &points, int tops);
Blob permuteRef(const Blob &in, const std::array<int, 4> &order);  // out axis i = in axis order[i]
Blob tileRef(const Blob &in, int axis, int tiles);
Blob cropRef(const Blob &in, int64_t w, int64_t h);
Blob channelShuffleRef(const Blob &in, int64_t group);
Blob mirrorRef(const Blob &in);
Blob spaceToDepthRef(const Blob &in, int64_t f);  // sub-position is the channel's outer part
Blob depthToSpaceRef(const Blob &in, int64_t r);  // sub-position is the channel's inner part
Blob reflectPadRef(const Blob &in, int64_t pw, int64_t ph);

// An input of a test network: its name and shape; values ramp unless given.
struct NetInput {
  std::string name;
  std::array<int64_t, 4> d;
  std::vector<float> values;
};

std::string inputsText(const std::vector<NetInput> &inputs);

// One network run from a caffe message or from a text parameter map of the same text. load is
// the status: 0 loaded, -1 refused without a check, else the check's status.
class PathRun {
 public:
  PathRun(bool mapPath, const std::string &text, const WeightMap &weights = {});
  int load() const { return load_; }
  void set(const NetInput &in);
  Blob read(const std::string &name);
  // 0, or the status the forward threw.
  int forward();
  Net *net() const;
  LayerParameter *parameter(const std::string &layer) const;

 private:
  bool map_;
  int load_ = -1;
  LayerNetRun caffe_;
  ParamTree tree_;
  std::unique_ptr<NetModel> model_;
  std::unique_ptr<Net> net_;
};

// Blob values and shapes, element for element.
void expectBlob(const Blob &want, const Blob &got, const std::string &what);

}  // namespace yewwrapper_test

#endif
