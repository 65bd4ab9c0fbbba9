#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/activation_common";
}

void checkBlobCounts(const Layer &layer, size_t minBottoms, size_t maxBottoms, size_t tops) {
  constexpr int kMessageLine = 21;
  bool ok = layer.bottoms.size() >= minBottoms && layer.bottoms.size() <= maxBottoms &&
            layer.tops.size() == tops;
  for (const Tensor *t : layer.bottoms) ok = ok && t;
  for (const Tensor *t : layer.tops) ok = ok && t;
  if (ok) return;
  const LayerParameter *p = layer.getParameter();
  logLine(stderr, kSource, kMessageLine, "Layer %s of type %s has %zu bottoms and %zu tops.\n",
          p ? p->name.c_str() : "", p ? p->type.c_str() : "", layer.bottoms.size(),
          layer.tops.size());
  throw check_error{7};
}

void OneToOneLayer::reshape() {
  checkBlobCounts(*this, 1, 1, 1);
  Layer::reshape();
}

void UnaryFields::capture(const Layer &layer) {
  context = layer.getParameter() ? layer.getParameter()->context : nullptr;
  // The engine reshapes (and so checks the counts) before it asks; a missing tensor is still
  // left as an empty descriptor rather than read.
  if (const Tensor *b = layer.bottom(0)) {
    bottom = *b;
    bottomData = b->getData();
  }
  if (const Tensor *t = layer.top(0)) {
    top = *t;
    topData = t->getData();
  }
}

}  // namespace yewwrapper
}  // namespace hpc
