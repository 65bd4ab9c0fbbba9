#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/layers/activation_common";
}

void checkBlobCounts(const Layer &layer, size_t minBottoms, size_t maxBottoms, size_t tops) {
  bool ok = layer.bottoms.size() >= minBottoms && layer.bottoms.size() <= maxBottoms &&
            layer.tops.size() == tops;
  for (const Tensor *t : layer.bottoms) ok = ok && t;
  for (const Tensor *t : layer.tops) ok = ok && t;
  if (ok) return;
  const LayerParameter *p = layer.getParameter();
  logLine(stderr, kSource, 21, "Layer %s of type %s has %zu bottoms and %zu tops.\n",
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
  bottom = *layer.bottom(0);
  bottomData = layer.bottom(0)->getData();
  top = *layer.top(0);
  topData = layer.top(0)->getData();
}

}  // namespace yewwrapper
}  // namespace hpc
