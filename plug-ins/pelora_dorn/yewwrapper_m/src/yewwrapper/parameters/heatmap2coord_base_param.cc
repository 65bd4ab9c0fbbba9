#include "parameters/heatmap2coord_base_param.h"

#include <new>

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kHeatmap2coordSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/heatmap2coord_base_param";
}

HeatMap2CoordParameterBase::HeatMap2CoordParameterBase()
    : record(new (std::nothrow) yew_x86_heatmap2coord_param{}) {}

HeatMap2CoordParameterBase::~HeatMap2CoordParameterBase() { delete record; }

void HeatMap2CoordParameterBase::parseParamMap(const ParamMap &map) {
  if (!record) return;
  ParamMap m;
  map.getMap("heatmap_param", m);
  int32_t h = 0, w = 0;
  bool reposition = false;
  m.getInt("coord_h", h);
  m.getInt("coord_w", w);
  m.getBool("coord_reposition", reposition);
  record->coord_h = h;
  record->coord_w = w;
  record->coord_reposition = reposition;
}

void HeatMap2CoordParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  if (!record) return;
  const caffe::HeatMap2CoordParameter &p = layer.heatmap_param();
  record->coord_h = p.coord_h();
  record->coord_w = p.coord_w();
  record->coord_reposition = p.coord_reposition();
}

void HeatMap2CoordParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                           const std::vector<Tensor *> &tops, const char *source,
                                           int line) const {
  requireWiring(bottoms, tops, 1, 1, source, line);
  if (!record) checkStatus(7, source, line);
  reshapeOrThrow(*tops[0], 1, 1, 3 * bottoms[0]->dims[2], bottoms[0]->dims[3], source, line);
}

void HeatMap2CoordParameterBase::inferShape() {
  shapeTops(bottoms, tops, kHeatmap2coordSource, 20);
}

}  // namespace yewwrapper
}  // namespace hpc
