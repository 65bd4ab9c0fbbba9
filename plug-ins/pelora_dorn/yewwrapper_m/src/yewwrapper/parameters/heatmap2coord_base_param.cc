/*
 * Keeps the decoder's settings in a heap record owned by the parameter object and shapes the top
 * from the heat maps. Both parsers gather the fields into a local struct, which store copies into
 * the record. A failed allocation does not stop construction or parsing; it surfaces as status 7
 * when shapeTops runs.
 */
#include "parameters/heatmap2coord_base_param.h"

#include <new>

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kHeatmap2coordSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/heatmap2coord_base_param";

struct HeatMapSettings {
  int32_t coord_h, coord_w;
  bool coord_reposition;
};
const ParamField<HeatMapSettings> kHeatMapFields[] = {
    paramField("coord_h", &HeatMapSettings::coord_h, int32_t{0}),
    paramField("coord_w", &HeatMapSettings::coord_w, int32_t{0}),
    paramField("coord_reposition", &HeatMapSettings::coord_reposition, false),
};

void store(yew_x86_heatmap2coord_param &r, const HeatMapSettings &s) {
  r.coord_h = s.coord_h;
  r.coord_w = s.coord_w;
  r.coord_reposition = s.coord_reposition;
}
}

// The nothrow form yields null instead of an exception, so code that uses the record has to test
// it first. The braces zero the settings until a parser runs.
HeatMap2CoordParameterBase::HeatMap2CoordParameterBase()
    : record(new (std::nothrow) yew_x86_heatmap2coord_param{}) {}

HeatMap2CoordParameterBase::~HeatMap2CoordParameterBase() { delete record; }

void HeatMap2CoordParameterBase::parseParamMap(const ParamMap &map) {
  if (!record) return;
  store(*record, sectionSettings(kHeatMapFields, map, "heatmap_param"));
}

void HeatMap2CoordParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  if (!record) return;
  store(*record, caffeSettings(kHeatMapFields, layer.heatmap_param()));
}

void HeatMap2CoordParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                           const std::vector<Tensor *> &tops, const char *source,
                                           int line) const {
  requireWiring(bottoms, tops, 1, 1, source, line);
  if (!record) checkStatus(7, source, line);
  // The top holds three values per heat-map channel and batch item: 17 channels and a batch of 2
  // give extents 1, 1, 51, 2.
  reshapeOrThrow(*tops[0], 1, 1, 3 * bottoms[0]->dims[2], bottoms[0]->dims[3], source, line);
}

void HeatMap2CoordParameterBase::inferShape() {
  constexpr int kShapeTopsLine = 20;
  shapeTops(bottoms, tops, kHeatmap2coordSource, kShapeTopsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
