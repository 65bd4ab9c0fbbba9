// Quantisation records of a layer's tensor descriptions, from the caffe message or the text map.
// The host backends share them.
#include "caffe_full.pb.h"
#include "log.h"
#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {
namespace {

// Walks the entries in order: "bottom" entries go to the inputs, "top" entries to the outputs,
// each in turn; an entry past the last description, or of another type, is skipped.
class EntryTarget {
 public:
  explicit EntryTarget(LayerParameter *p) : param_(p) {}
  Tensor *next(const std::string &type) {
    if (type == "bottom" && in_ < param_->bottoms.size()) return param_->bottoms[in_++];
    if (type == "top" && out_ < param_->tops.size()) return param_->tops[out_++];
    return nullptr;
  }

 private:
  LayerParameter *param_;
  size_t in_ = 0;
  size_t out_ = 0;
};

}  // namespace

void NetModelImpl::quantizeFromCaffe(LayerParameter *param, const caffe::LayerParameter &layer) {
  EntryTarget target(param);
  for (const caffe::QuantizeParameter &q : layer.quantize_param()) {
    Tensor *t = target.next(q.type());
    if (!t) continue;
    // All four given: the given values, as the text map path applies them.
    if (q.has_step() && q.has_range_min() && q.has_range_max() && q.has_zero_point())
      t->setQuantParams(q.step(), q.range_min(), q.range_max(),
                        static_cast<uint8_t>(q.zero_point()));
    else if (q.has_step() && q.has_zero_point())
      t->setQuantScale(q.step(), static_cast<uint8_t>(q.zero_point()));
    else if (q.has_range_min() && q.has_range_max())
      t->setQuantRange(q.range_min(), q.range_max(), q.has_adjust_range() && q.adjust_range());
    else
      t->setQuantParams(1, 0, 255, 0);
  }
}

void NetModelImpl::quantizeFromMap(LayerParameter *param, const ParamMap &layer, const char *source,
                                   int line) {
  const std::vector<ParamValue> *values = layer.values("quantize_param");
  if (!values) return;
  EntryTarget target(param);
  for (const ParamValue &value : *values) {
    ParamTree *tree = value.tree();
    if (!tree || tree->entries.empty()) {
      logLine(stderr, source, line, "layer is not a map type\n");
      return;
    }
    const ParamMap entry(tree);
    std::string type;
    entry.getString("type", type);
    Tensor *t = target.next(type);
    if (!t) continue;
    float step = 1, rangeMin = 0, rangeMax = 255;
    uint32_t zeroPoint = 0;
    const bool hasStep = entry.getFloat("step", step);
    const bool hasZero = entry.getUInt("zero_point", zeroPoint);
    const bool hasMin = entry.getFloat("range_min", rangeMin);
    const bool hasMax = entry.getFloat("range_max", rangeMax);
    const uint8_t zero8 = static_cast<uint8_t>(zeroPoint);
    if (hasStep && hasZero && hasMin && hasMax) {
      t->setQuantParams(step, rangeMin, rangeMax, zero8);
    } else if (hasStep && hasZero) {
      t->setQuantScale(step, zero8);
    } else if (hasMin && hasMax) {
      bool adjust = false;
      entry.getBool("adjust_range", adjust);
      t->setQuantRange(rangeMin, rangeMax, adjust);
    } else {
      t->setQuantParams(step, rangeMin, rangeMax, zero8);
    }
  }
}

}  // namespace yewwrapper
}  // namespace hpc
