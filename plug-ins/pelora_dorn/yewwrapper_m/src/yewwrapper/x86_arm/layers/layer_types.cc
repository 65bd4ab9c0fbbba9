// The layer types of the x86/ARM registry. A type whose family classes are not built yet
// creates a layer that computes nothing and a plain parameter object, so that every network
// description still resolves its types.
#include "x86_arm/layers/layer_types.h"

#include <algorithm>

#include "x86_arm/parameters/x86/convolution_x86_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

class PendingLayer : public Layer {
 public:
  bool computesNothing() const override { return true; }
};

Layer *newPendingLayer() { return new (std::nothrow) PendingLayer(); }

std::vector<LayerTypeInfo> pendingTable() {
  return {
      {"Abs", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"AdaptiveBilateralSliceApply", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"AlignmentToRoi", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ArgMax", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Axpy", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"BGemm", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BN", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BTCostVolume", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BackwardWarp", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BatchNorm", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BilateralSliceApply", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"BilinearSample", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"CTC", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ChannelShuffle", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Clip", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Concat", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Convolution", newPendingLayer, newParameter<ConvolutionParameterX86, false>, false},
      {"Correlation", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Correlation1D", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Correlation2d", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Crop", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Deconvolution", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"DetectionOutput", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Dropout", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Eltwise", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Exchange", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Exp", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Flatten", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ForwardWarp", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"GRU", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"GetSum", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"GridSample3D", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"HSwish", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"HeatMap2Coord", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"InnerProduct", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"InstanceNorm", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Interp", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"LRN", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Localconvolution", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Log", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"MainTransform", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"MatMul", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Mean", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Mirror", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"MovingAvg", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"NNUpsample", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Normalize", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PReLU", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PSROIAlignPooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PSROIPooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Parameter", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Permute", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PixelShuffle", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Pooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PoolingSpecific", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Power", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"PriorBox", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROIAlign", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROIAlignPooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROIAlignPoolingPod", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROIMaskPooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROIPooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ROITransform", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ReLU", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"ReLU6", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"Reduce", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ReflectionPad", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ReflectionPadConvolution", newPendingLayer, newParameter<LayerParameter, false>, false},
      {"Reshape", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Reverse", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"RpnProposal", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"RpnProposal_Clamped", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"SLGRNN", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"SLLSTM", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Scale", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Scales", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Sigmoid", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Slice", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Softmax", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Split", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Sqrt", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"SubpixelDown", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"SubpixelUp", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"TanH", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Tile", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Transpose", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Unpooling", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"Variance", newPendingLayer, newParameter<LayerParameter, true>, true},
      {"ZXYBN", newPendingLayer, newParameter<LayerParameter, true>, true},
  };
}

std::vector<LayerTypeInfo> buildTable() {
  std::vector<LayerTypeInfo> table = pendingTable();
  std::vector<FamilyType> (*const families[])() = {
      convolutionFamilyTypes, classifierFamilyTypes, activationFamilyTypes,
      normalisationFamilyTypes, shapeFamilyTypes, detectionFamilyTypes, sequenceFamilyTypes};
  for (auto family : families) {
    for (const FamilyType &f : family()) {
      auto it = std::find_if(table.begin(), table.end(), [&](const LayerTypeInfo &t) {
        return strcmp(t.name, f.name) == 0;
      });
      if (it == table.end()) continue;  // the table holds exactly the registered names
      it->layer = f.layer;
      it->parameter = it->zeroFilled ? f.zeroFilled : f.plain;
    }
  }
  return table;
}

}  // namespace

const std::vector<LayerTypeInfo> &x86ARMLayerTypes() {
  static const std::vector<LayerTypeInfo> types = buildTable();
  return types;
}

std::vector<std::string> pendingLayerTypes() {
  std::vector<std::string> names;
  for (const LayerTypeInfo &t : x86ARMLayerTypes())
    if (t.layer == newPendingLayer) names.push_back(t.name);
  return names;
}

int registerX86ARMLayers(LayerRegistry &registry) {
  int added = 0;
  for (const LayerTypeInfo &t : x86ARMLayerTypes())
    added += registry.add(t.name, t.layer, t.parameter, 0) ? 1 : 0;
  return added;
}

}  // namespace yewwrapper
}  // namespace hpc
