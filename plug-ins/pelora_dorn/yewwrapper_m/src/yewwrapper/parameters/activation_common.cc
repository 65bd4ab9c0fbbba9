/*
 * Lets activation-type parameter objects test their wiring, pass on a shape and fill one-value
 * tensors. hasBlobs has to succeed before copyTopShape, which indexes both lists unchecked.
 */
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

bool hasBlobs(const LayerParameter &p, size_t minBottoms, size_t maxBottoms, size_t tops) {
  bool ok = p.bottoms.size() >= minBottoms && p.bottoms.size() <= maxBottoms &&
            p.tops.size() == tops;
  // A null entry fails the test too, so callers may dereference the blobs after a true result.
  for (const Tensor *t : p.bottoms) ok = ok && t;
  for (const Tensor *t : p.tops) ok = ok && t;
  return ok;
}

void copyTopShape(LayerParameter &p, size_t from) {
  if (p.tops[0] != p.bottoms[from]) p.tops[0]->copyShapeFrom(*p.bottoms[from]);
}

void shapeLikeBottom(LayerParameter &p) {
  if (hasBlobs(p, 1, 1, 1)) copyTopShape(p);
}

void readFloat(const ParamMap &map, const char *key, float &value) {
  float v = 0;
  if (map.getFloat(key, v)) value = v;
}

void fillSlopeTensor(Tensor &t, float slope, bool quantise) {
  t.reshape4d(1, 1, 1, 1);
  t.allocate();
  // The scale is set first so that it is in place when the value is stored.
  if (quantise) t.setQuantScale(slope, 0);
  t.setFloatMemoryData(&slope);
}

}  // namespace yewwrapper
}  // namespace hpc
