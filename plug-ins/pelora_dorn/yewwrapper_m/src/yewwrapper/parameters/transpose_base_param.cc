/*
 * Turns an outermost-first dim order into an innermost-first permutation and shapes the top by it.
 * Both parsers collect their entries and hand them to store, which validates them; shape then
 * reads the result through runPermutation.
 */
#include "parameters/transpose_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kTransposeSource[] = "yewwrapper_m/src/yewwrapper/parameters/transpose_base_param";
}

// Flips both the position and the value of an entry, because both count from the other end. The
// order 0, 2, 3, 1 is stored as {2, 0, 1, 3}.
void TransposeParameterBase::store(const std::vector<int32_t> &entries) {
  constexpr int kRefusedLine = 12;
  constexpr int kRefusedLine2 = 15;
  constexpr int kRefusedLine3 = 20;
  // Must precede the loop below, where a fifth entry would make 3 - i wrap around.
  if (entries.size() > 4) checkStatus(7, kTransposeSource, kRefusedLine);
  // Starting from the identity lets a short list leave the inner axes in place: 1, 0 gives {0, 1,
  // 3, 2}.
  for (int32_t k = 0; k < 4; ++k) permutation[k] = k;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] < 0 || entries[i] > 3) checkStatus(7, kTransposeSource, kRefusedLine2);
    permutation[3 - i] = 3 - entries[i];
  }
  // Finds an axis used twice, which a short list can cause too: the single entry 1 sets slot 3 to
  // 2, which slot 2 already holds.
  bool seen[4] = {false, false, false, false};
  for (int32_t k = 0; k < 4; ++k) {
    if (seen[permutation[k]]) checkStatus(7, kTransposeSource, kRefusedLine3);
    seen[permutation[k]] = true;
  }
}

void TransposeParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("transpose_param");
  std::vector<int32_t> entries;
  int32_t v = 0;
  for (size_t i = 0; p.getIntAt("dim", i, v); ++i) entries.push_back(v);
  store(entries);
}

void TransposeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const auto &d = layer.transpose_param().dim();
  store(std::vector<int32_t>(d.begin(), d.end()));
}

// Four zeros cannot be a permutation, so they are read as nothing stored and give the identity.
void TransposeParameterBase::runPermutation(int32_t *out) const {
  const bool reached = permutation[0] || permutation[1] || permutation[2] || permutation[3];
  for (int32_t k = 0; k < 4; ++k) out[k] = reached ? permutation[k] : k;
}

void TransposeParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                   const char *source) const {
  constexpr int kTensorsLine = 45;
  constexpr int kRefusedLine = 46;
  constexpr int kShapeTopLine = 52;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  // The same tensor as top and bottom is refused before its shape is changed.
  if (tops[0] == bottoms[0]) checkStatus(7, source, kRefusedLine);
  int32_t perm[4];
  runPermutation(perm);
  const Dims4 in = dimsOf(*bottoms[0]);
  const int64_t d[4] = {in.w, in.h, in.c, in.n};
  // Output dim k takes the size of input dim perm[k]: w 4, h 3, c 2, n 1 under {2, 0, 1, 3} gives
  // 2, 4, 3, 1.
  const int64_t dims[4] = {d[perm[0]], d[perm[1]], d[perm[2]], d[perm[3]]};
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
}

void TransposeParameterBase::inferShape() { shape(bottoms, tops, kTransposeSource); }

}  // namespace yewwrapper
}  // namespace hpc
