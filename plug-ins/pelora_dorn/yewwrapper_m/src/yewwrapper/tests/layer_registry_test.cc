// The layer registries, the layer and parameter base classes and the registered layer types.
#include "layer_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "layers/layer.h"
#include "parameters/layer_param.h"
#include "x86_arm/cpumodel.h"
#include "x86_arm/layers/layer_types.h"

namespace {

using namespace hpc::yewwrapper;

// Creators that tell which entry ran.
int lastCreated = 0;
class TaggedLayer : public Layer {
 public:
  explicit TaggedLayer(int t) : tag(t) {}
  int tag;
};
template <int Tag>
Layer *newTagged() {
  lastCreated = Tag;
  return new TaggedLayer(Tag);
}
template <int Tag>
LayerParameter *newTaggedParam() {
  auto *p = new LayerParameter();
  p->reserved = Tag;
  return p;
}
Layer *newNullLayer() { return nullptr; }

TEST(LayerRegistry, KeyRules) {
  LayerRegistry r;
  EXPECT_TRUE(r.add("Abs", newTagged<1>, newTaggedParam<1>, 0));
  EXPECT_FALSE(r.add("Abs", newTagged<2>, newTaggedParam<2>, 0));  // first creators stay
  EXPECT_TRUE(r.add("Abs", newTagged<5>, newTaggedParam<5>, 5));
  EXPECT_TRUE(r.add("Abs", newTagged<6>, newTaggedParam<6>, -7));
  struct Row {
    const char *type;
    int64_t key;
    bool found;
    int tag;
  } rows[] = {
      {"Abs", 0, true, 1},   // present key
      {"Abs", -1, true, 5},  // -1: the largest key
      {"Abs", 3, true, 5},   // absent key: the largest
      {"Abs", 5, true, 5},   // exact fit at the top
      {"Abs", 6, true, 5},   // one past the largest
      {"Abs", -7, true, 6},  // a negative key other than -1 is an ordinary key
      {"abs", 0, false, 0},  // names match case-sensitively
      {"Ab", 0, false, 0},   // a prefix is another name
      {"", 0, false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.type) + " key " + std::to_string(row.key));
    Layer *layer = reinterpret_cast<Layer *>(1);
    LayerParameter *param = reinterpret_cast<LayerParameter *>(1);
    EXPECT_EQ(r.create(row.type, &layer, &param, row.key), row.found);
    if (!row.found) {
      EXPECT_EQ(layer, reinterpret_cast<Layer *>(1));  // outputs untouched
      EXPECT_EQ(param, reinterpret_cast<LayerParameter *>(1));
      continue;
    }
    std::unique_ptr<Layer> ownedLayer(layer);
    std::unique_ptr<LayerParameter> ownedParam(param);
    EXPECT_EQ(static_cast<TaggedLayer *>(layer)->tag, row.tag);
    EXPECT_EQ(param->reserved, row.tag);
  }
}

TEST(LayerRegistry, CreatesOnlyWhatIsAskedAndPassesNullResultsOn) {
  LayerRegistry r;
  ASSERT_TRUE(r.add("T", newTagged<3>, newTaggedParam<3>, 0));
  ASSERT_TRUE(r.add("Null", newNullLayer, nullptr, 0));
  lastCreated = 0;
  LayerParameter *param = nullptr;
  ASSERT_TRUE(r.create("T", nullptr, &param, 0));
  std::unique_ptr<LayerParameter> owned(param);
  EXPECT_EQ(lastCreated, 0);  // no layer was made
  EXPECT_EQ(param->reserved, 3);
  Layer *layer = reinterpret_cast<Layer *>(1);
  param = reinterpret_cast<LayerParameter *>(1);
  EXPECT_TRUE(r.create("Null", &layer, &param, 0));
  EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(param, nullptr);
  // A failed add still leaves the name's (empty) key map behind; create refuses it.
  r.entries["Empty"];
  EXPECT_FALSE(r.create("Empty", &layer, nullptr, 0));
}

TEST(LayerRegistry, SimulatorRegistryIsEmpty) {
  for (const LayerTypeInfo &t : x86ARMLayerTypes()) {
    Layer *layer = nullptr;
    EXPECT_FALSE(LayerRegistry::instanceSimulator().create(t.name, &layer, nullptr, 0)) << t.name;
  }
  EXPECT_TRUE(LayerRegistry::instanceSimulator().entries.empty());
}

TEST(LayerTypes, TheTableNamesEachTypeOnceInNameOrderUnderAFamily) {
  const std::vector<LayerTypeInfo> &table = x86ARMLayerTypes();
  ASSERT_FALSE(table.empty());
  std::map<std::string, size_t> perFamily;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    ASSERT_NE(table[i].family, nullptr);
    ++perFamily[table[i].family];
    EXPECT_TRUE(table[i].layer);
    EXPECT_TRUE(table[i].parameter);
    if (i > 0) {
      EXPECT_LT(std::string(table[i - 1].name), std::string(table[i].name));
    }
  }
  EXPECT_EQ(perFamily.size(), 7u);
}

TEST(LayerTypes, EveryTypeCreatesBindsAndDestroysThroughTheHostModel) {
  const LayerRegistry &registry = LayerRegistry::instanceX86ARM();
  const std::vector<LayerTypeInfo> &table = x86ARMLayerTypes();
  EXPECT_EQ(registry.entries.size(), table.size());
  X86ARMModel model(NetModelOptions{});
  for (const LayerTypeInfo &row : table) {
    const char *type = row.name;
    SCOPED_TRACE(type);
    ASSERT_EQ(registry.entries.count(type), 1u);
    EXPECT_EQ(registry.entries.at(type).size(), 1u);
    EXPECT_EQ(registry.entries.at(type).count(0), 1u);
    std::unique_ptr<LayerParameter> param(model.createLayerParameter(type, 0));
    std::unique_ptr<Layer> layer(model.createLayer(type, 0));
    ASSERT_TRUE(param);
    ASSERT_TRUE(layer);
    EXPECT_EQ(param->context, model.context);
    // Bind as the description builder and the engine do, then run the framework's defaults.
    Tensor in, out;
    ASSERT_EQ(in.setShape4d(ELEM_FLOAT32, 4, 3, 2, 1), 0);
    param->model = &model;
    param->name = std::string("l_") + type;
    param->type = type;
    param->bottoms = {&in};
    param->tops = {&out};
    param->initWeights();
    layer->bottoms = {&in};
    layer->tops = {&out};
    layer->parameter = param.get();
    // Each type's shapes need its own inputs; its family's tests check them.
    EXPECT_EQ(param->getName(), std::string("l_") + type);
    std::unique_ptr<Executor> exec(layer->createExecutor(nullptr));
    ASSERT_TRUE(exec);
  }
  // The library's own registration does not run twice.
  LayerRegistry again;
  EXPECT_EQ(registerX86ARMLayers(again), static_cast<int>(table.size()));
  EXPECT_EQ(registerX86ARMLayers(again), 0);
}

TEST(LayerTypes, ZeroFillExceptForTheNineTypesThatSetEverything) {
  const std::set<std::string> unfilled = {"Abs",
                                          "AdaptiveBilateralSliceApply",
                                          "Axpy",
                                          "Convolution",
                                          "HSwish",
                                          "InnerProduct",
                                          "ReLU",
                                          "ReLU6",
                                          "ReflectionPadConvolution"};
  size_t plain = 0;
  for (const LayerTypeInfo &t : x86ARMLayerTypes()) {
    EXPECT_EQ(t.zeroFilled, unfilled.count(t.name) == 0) << t.name;
    plain += t.zeroFilled ? 0 : 1;
  }
  EXPECT_EQ(plain, unfilled.size());
}

TEST(LayerBase, DefaultsOfLayerAndExecutor) {
  Layer layer;
  EXPECT_EQ(layer.workspace, nullptr);
  EXPECT_EQ(layer.workspaceSize, 0u);
  EXPECT_EQ(layer.reserved(), 0);
  EXPECT_FALSE(layer.computesNothing());  // the engine runs a layer unless it says otherwise
  EXPECT_EQ(layer.bottom(0), nullptr);
  Tensor t;
  ASSERT_EQ(t.setShape4d(ELEM_FLOAT32, 5, 6, 7, 1), 0);
  t.setQuantParams(2, -1, 3, 9);
  // In place: the shape stays and nothing is copied onto itself.
  layer.bottoms = {&t};
  layer.tops = {&t};
  layer.reshape();
  EXPECT_EQ(t.count, 210);
  EXPECT_EQ(t.quant.scale, 2.0f);
  Executor *first = layer.createExecutor(nullptr);
  ASSERT_TRUE(first);
  first->execute();  // does nothing
  EXPECT_EQ(layer.createExecutor(first), first);
  delete first;
}

TEST(LayerBase, ParameterDefaults) {
  LayerParameter p;
  EXPECT_EQ(p.context, nullptr);
  EXPECT_EQ(p.model, nullptr);
  EXPECT_EQ(p.weightSize(), 0u);
  EXPECT_EQ(p.packedWeightSize(), 0);
  EXPECT_EQ(p.algorithmName(), "none");
  p.setIndices({1, 2, 3});
  EXPECT_TRUE(p.indices().empty());
  p.flagA = 1;
  p.flagB = 1;
  p.hook13();
  EXPECT_EQ(p.flagA, 0);
  EXPECT_EQ(p.flagB, 1);
  p.hook16();
  EXPECT_EQ(p.flagB, 0);
  // inferShape: top 0 takes bottom 0's dims, strides and type but keeps its own quantisation.
  Tensor in, out;
  ASSERT_EQ(in.setShape4d(ELEM_FLOAT32, 3, 2, 1, 2), 0);
  in.setQuantParams(4, 0, 1, 2);
  out.setQuantParams(0.5f, -3, 5, 11);
  p.bottoms = {&in};
  p.tops = {&out};
  p.inferShape();
  EXPECT_EQ(out.count, 12);
  EXPECT_EQ(out.dims[3], 2);
  EXPECT_EQ(out.strides[3], in.strides[3]);
  EXPECT_EQ(out.data_type, ELEM_FLOAT32);
  EXPECT_EQ(out.quant.scale, 0.5f);
  EXPECT_EQ(out.quant.zero_point, 11);
  // Without a bottom or a top there is nothing to copy.
  p.bottoms.clear();
  p.inferShape();
  EXPECT_EQ(out.count, 12);
}

}  // namespace
