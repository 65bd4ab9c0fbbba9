/*
 * Builds a model's blobs, inputs and layer parameters from a network description, then attaches
 * the weights. The map form assembles everything in a draft that replaces the model's contents
 * only once the whole description has been accepted. The load then overrides input shapes, infers
 * the others, binds weights, prepares the layers and collects the outputs, in that order. Layers
 * refer to blobs by plain pointer, as do the input and output lists; the blob list alone owns
 * them.
 */
#include "netmodelimpl.h"

#include <memory>
#include <set>

#include "layer_registry.h"
#include "log.h"
#include "subnet.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/netmodelimpl";

}  // namespace

// ---- the description under construction ----

DescriptionDraft::~DescriptionDraft() {
  // After a commit the model owns these objects, and deleting them here would free them twice. The
  // draft's inputs are not deleted because they are also in blobs.
  if (committed) return;
  for (LayerParameter *p : layerParams) delete p;
  for (BlobDesc *b : blobs) delete b;
}

BlobDesc *DescriptionDraft::find(const std::string &name) const {
  for (BlobDesc *b : blobs)
    if (b->name == name) return b;
  return nullptr;
}

// Does not look for an existing blob of that name; callers use find first, since lookups return
// only the first match.
BlobDesc *DescriptionDraft::add(const std::string &name, const NetModelOptions &options) {
  auto *b = new BlobDesc();
  b->name = name;
  b->data_type = options.elemType;
  b->layout = options.dataOrder;
  blobs.push_back(b);
  return b;
}

BlobDesc *DescriptionDraft::findOrAdd(const std::string &name, const NetModelOptions &options) {
  BlobDesc *b = find(name);
  return b ? b : add(name, options);
}

bool DescriptionDraft::addInput(const std::string &name, const NetModelOptions &options,
                                const int64_t dims[4]) {
  // Model data: every dim at least 1 and the element count bounded before anything is sized.
  uint64_t count = 1;
  bool ok = true;
  // The bound is tested after each factor, so the product stays small. 224 x 224 x 3 x 1 gives
  // 150528 and passes; 65536 x 65536 reaches 2^32, above the limit of 2^31, and stops at the
  // second dim.
  for (int i = 0; i < 4 && ok; ++i) {
    if (dims[i] < 1 || dims[i] > kMaxTensorElements)
      ok = false;
    else if (__builtin_mul_overflow(count, static_cast<uint64_t>(dims[i]), &count))
      ok = false;
    else if (count > static_cast<uint64_t>(kMaxTensorElements))
      ok = false;
  }
  BlobDesc *b = ok ? add(name, options) : nullptr;
  // The blob already belongs to the draft at this point, so a refused reshape leaks nothing: it
  // goes when the draft does.
  if (b && b->reshape4d(dims[0], dims[1], dims[2], dims[3]) != 0) ok = false;
  if (!ok) {
    logLine(stderr, kSource, 410, "Invalid shape of input %s: %lld x %lld x %lld x %lld\n",
            name.c_str(), static_cast<long long>(dims[0]), static_cast<long long>(dims[1]),
            static_cast<long long>(dims[2]), static_cast<long long>(dims[3]));
    return false;
  }
  inputs.push_back(b);
  return true;
}

void DescriptionDraft::commitTo(NetModelImpl &model) {
  // A second load replaces the first model; no network may be built from it yet.
  for (LayerParameter *p : model.layerParams) delete p;
  for (BlobDesc *b : model.blobs) delete b;
  model.layerParams = std::move(layerParams);
  model.blobs = std::move(blobs);
  model.inputs = std::move(inputs);
  // The old outputs pointed at blobs deleted just above. The list stays empty until collectOutputs
  // runs at the end of the load.
  model.outputs.clear();
  committed = true;
}

// ---- the model ----

Layer *NetModelImpl::layerFrom(const LayerRegistry &registry, const std::string &type,
                               int64_t key) {
  Layer *layer = nullptr;
  if (!registry.create(type, &layer, nullptr, key)) return nullptr;
  return layer;
}

LayerParameter *NetModelImpl::parameterFrom(const LayerRegistry &registry, const std::string &type,
                                            int64_t key, yew_x86_context *context) {
  LayerParameter *param = nullptr;
  if (!registry.create(type, nullptr, &param, key)) return nullptr;
  // The registry can report success and still leave the parameter null, so the pointer is tested
  // separately from the result.
  if (param) param->context = context;
  return param;
}

NetModelImpl::NetModelImpl(const NetModelOptions &opts) : options(opts) {}

// The owner normally clears the model first; whatever is still listed is released here.
NetModelImpl::~NetModelImpl() { NetModelImpl::clear(); }

SubNet *NetModelImpl::createSubNet() { return new SubNet(); }

// Emptying the lists after the deletes lets this run twice, as it does when the owner clears the
// model and the destructor follows. The requested input shapes are kept and apply to a later load.
void NetModelImpl::clear() {
  for (LayerParameter *p : layerParams) delete p;
  for (BlobDesc *b : blobs) delete b;
  layerParams.clear();
  blobs.clear();
  inputs.clear();
  outputs.clear();
}

void NetModelImpl::applyInputShapes() {
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Shape4 *shape = nullptr;
    // A shape given by name wins over one given by index. If input 0 is "data" and both exist, the
    // index entry is ignored. Requests that match no input have no effect.
    const auto byName = inputShapesByName.find(inputs[i]->name);
    if (byName != inputShapesByName.end()) {
      shape = &byName->second;
    } else {
      const auto byIndex = inputShapesByIndex.find(i);
      if (byIndex != inputShapesByIndex.end()) shape = &byIndex->second;
    }
    // The tensor refuses dims below 1 and sizes past 64 bits, keeping its shape.
    if (shape) inputs[i]->reshape4d((*shape)[0], (*shape)[1], (*shape)[2], (*shape)[3]);
  }
}

// Goes in description order. The map loader accepts a bottom only if it is already known, so the
// layers that produce a blob come before those that read it.
void NetModelImpl::inferShapes() {
  for (LayerParameter *p : layerParams) p->inferShape();
}

void NetModelImpl::prepareLayers() {
  for (LayerParameter *p : layerParams) p->prepare();
}

// The load sequence; only the description and the weights steps differ between the forms.
template <class Describe, class Bind>
bool runLoad(NetModelImpl &model, Describe describe, Bind bind) {
  // Inference has to follow the input shapes it starts from. If binding fails, the map form has
  // already committed the new description: the previous model is gone, and the new one is left
  // unprepared and without outputs.
  if (!describe()) return false;
  model.applyInputShapes();
  model.inferShapes();
  if (!bind()) return false;
  model.prepareLayers();
  model.collectOutputs();
  return true;
}

bool NetModelImpl::load(const caffe::NetParameter &description,
                        const caffe::NetParameter &weights) {
  return runLoad(
      *this, [&] { return loadCaffeDescription(description); },
      [&] { return bindCaffeWeights(weights); });
}

bool NetModelImpl::load(const ParamMap &description, const WeightMap &weights) {
  return runLoad(
      *this, [&] { return loadMapDescription(description); }, [&] { return bindWeights(weights); });
}

bool NetModelImpl::load(InputStream &description, InputStream &weights) {
  // The tree and the weight map are locals that end with this call, so a parameter object must not
  // keep pointers into them after the load.
  ParamTree tree;
  if (!tree.parse(description)) return false;
  WeightMap map;
  loadWeights(weights, map);  // missing weights surface when they are bound
  return load(ParamMap(&tree), map);
}

void NetModelImpl::collectOutputs() {
  // Keyed by name, so a blob written by several layers is listed once and the outputs come out in
  // name order, not layer order.
  std::map<std::string, BlobDesc *> found;
  for (size_t j = 0; j < layerParams.size(); ++j) {
    for (Tensor *top : layerParams[j]->tops) {
      bool consumed = false;
      // Only later layers count as readers. If conv writes "a" and relu reads and writes "a" in
      // place, conv's top is consumed by relu, but relu's is not consumed by itself, so "a" is
      // still an output.
      for (size_t k = j + 1; k < layerParams.size() && !consumed; ++k)
        for (Tensor *bottom : layerParams[k]->bottoms)
          if (bottom == top) consumed = true;
      if (!consumed) {
        auto *desc = static_cast<BlobDesc *>(top);
        found[desc->name] = desc;
      }
    }
  }
  outputs.clear();
  for (const auto &entry : found) outputs.push_back(entry.second);
}

LayerParameter *NetModelImpl::findLayerParameter(const std::string &name) const {
  for (LayerParameter *p : layerParams)
    if (p->name == name) return p;
  return nullptr;
}

BlobDesc *NetModelImpl::findBlob(const std::string &name) const {
  for (BlobDesc *b : blobs)
    if (b->name == name) return b;
  return nullptr;
}

// ---- the text parameter map ----

bool NetModelImpl::loadMapDescription(const ParamMap &description) {
  const std::vector<ParamValue> *layers = description.values("layer");
  if (!layers) return false;
  const size_t i = description.count("input");
  const size_t d = description.count("input_dim");
  const size_t s = description.count("input_shape");
  // Passing straight through needs input_shape without input_dim. Otherwise input_dim must hold
  // four values per input, for example 8 for 2 inputs. None of either also passes, which suits a
  // network whose inputs come from data layers.
  if (!(d == 0 && s > 0)) {
    if (s > 0) {
      logLine(stderr, kSource, 197,
              "You cannot specify \"input_dim\" and \"input_shape\" at one time.\n");
      return false;
    }
    if (4 * i != d) {
      logLine(stderr, kSource, 203, "input_size: %zu, input_dim_size: %zu\n", i, d);
      return false;
    }
  }
  // Each refusal below can simply return: the draft's destructor frees what was built, and the
  // model keeps its earlier contents.
  DescriptionDraft draft;
  for (size_t k = 0; k + 3 < d; k += 4) {
    std::string name;
    description.getStringAt("input", k / 4, name);
    if (draft.find(name)) {
      logLine(stderr, kSource, 224, "Duplicate input specified: %s\n", name.c_str());
      return false;
    }
    int64_t nchw[4] = {0, 0, 0, 0};
    for (int v = 0; v < 4; ++v) {
      if (!description.getInt64At("input_dim", k + v, nchw[v])) nchw[v] = 0;  // refused below
    }
    // The description lists N, C, H, W while addInput takes W, H, C, N, so 1, 3, 224, 320 becomes
    // 320, 224, 3, 1.
    const int64_t dims[4] = {nchw[3], nchw[2], nchw[1], nchw[0]};
    if (!draft.addInput(name, options, dims)) return false;
  }
  std::string name;
  for (size_t j = 0; j < s; ++j) {
    description.getStringAt("input", j, name);  // keeps the previous name when absent
    // Also catches a missing name: with two shapes but one input name, the second round still
    // holds the first name and is refused as a duplicate.
    if (draft.find(name)) {
      logLine(stderr, kSource, 248, "Duplicate input specified: %s\n", name.c_str());
      return false;
    }
    ParamMap shape;
    description.getMapAt("input_shape", j, shape);
    int64_t nchw[4] = {1, 1, 1, 1};
    for (int v = 0; v < 4; ++v) shape.getInt64At("dim", v, nchw[v]);
    const int64_t dims[4] = {nchw[3], nchw[2], nchw[1], nchw[0]};
    if (!draft.addInput(name, options, dims)) return false;
  }
  for (const ParamValue &value : *layers) {
    ParamTree *tree = value.tree();
    if (!tree) {
      logLine(stderr, kSource, 271, "layer is not a map type\n");
      return false;
    }
    const ParamMap layer(tree);
    std::string type, layerName;
    // A layer without its type or name is refused: the description is incomplete.
    if (!layer.getString("type", type) || !layer.getString("name", layerName)) {
      logLine(stderr, kSource, 280, "layer without type or name\n");
      return false;
    }
    // Data layers create no parameter object. Each of their tops becomes a network input, and all
    // tops of one layer get the same dims.
    if (type == "MemoryData" || type == "Data") {
      const ParamMap data = layer.child("memory_data_param");
      uint64_t whcn[4] = {1, 1, 1, 1};
      data.getUInt64("width", whcn[0]);
      data.getUInt64("height", whcn[1]);
      data.getUInt64("channels", whcn[2]);
      data.getUInt64("batch_size", whcn[3]);
      int64_t dims[4];
      // A value too large for int64_t becomes -1, which addInput then refuses as below 1, instead
      // of relying on the conversion.
      for (int v = 0; v < 4; ++v)
        dims[v] = whcn[v] > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(whcn[v]);
      std::string top;
      for (size_t t = 0; layer.getStringAt("top", t, top); ++t) {
        if (draft.find(top)) {
          logLine(stderr, kSource, 290, "Duplicated input specified: %s.\n", top.c_str());
          return false;
        }
        if (!draft.addInput(top, options, dims)) return false;
      }
      continue;
    }
    LayerParameter *param = createLayerParameter(type, 0);
    if (!param) {
      logLine(stderr, kSource, 305, "layer type is not registered: %s %s\n", type.c_str(),
              layerName.c_str());
      return false;
    }
    // Handed to the draft at once, so that the returns further down cannot leak it.
    draft.layerParams.push_back(param);
    param->model = this;
    param->name = layerName;
    param->type = type;
    std::string blob;
    for (size_t b = 0; layer.getStringAt("bottom", b, blob); ++b) {
      BlobDesc *desc = draft.find(blob);
      // The lookup sees only inputs and the tops of layers already read, so layers must be listed
      // after those they depend on.
      if (!desc) {
        logLine(stderr, kSource, 316,
                "A bottom blob must be an output of another layer or input of net.\n");
        return false;
      }
      param->bottoms.push_back(desc);
    }
    // Reusing a known name makes in-place layers work: bottom "a" and top "a" end up as the same
    // blob object.
    for (size_t t = 0; layer.getStringAt("top", t, blob); ++t)
      param->tops.push_back(draft.findOrAdd(blob, options));
    // These steps come last so that the parameter already has its name, type, bottoms and tops
    // when they run.
    applyQuantizationMap(param, layer);
    param->initWeights();
    param->parseParamMap(layer);
  }
  draft.commitTo(*this);
  return true;
}

bool NetModelImpl::bindWeights(const WeightMap &weights) {
  // The first pass only checks, so a missing or wrongly sized entry is found before any layer has
  // received weights. Layers with a weight size of 0 need no entry; for others the count must
  // match exactly, so 999 values for a required 1000 are refused.
  for (LayerParameter *p : layerParams) {
    const uint64_t n = p->weightSize();
    if (n == 0) continue;
    const auto it = weights.find(p->name);
    if (it == weights.end()) {
      logLine(stderr, kSource, 367, "Model not found, but required: %zu %s\n",
              static_cast<size_t>(n), p->name.c_str());
      return false;
    }
    if (it->second.size() != n) {
      logLine(stderr, kSource, 372, "Model given: %zu, but required: %zu %s\n", it->second.size(),
              static_cast<size_t>(n), p->name.c_str());
      return false;
    }
  }
  // UINT8 models bind only the simulator's own parameter class, which no registered type
  // creates; every other element type binds nothing.
  if (options.elemType == ELEM_UINT8) return true;
  if (options.elemType != ELEM_FLOAT32) return false;
  for (LayerParameter *p : layerParams) {
    if (p->weightSize() == 0) continue;
    // The lookup needs no test, because the first pass proved an entry for each layer with
    // weights. The pointer refers to the caller's map, which keeps ownership.
    p->setWeights(weights.find(p->name)->second.data());
  }
  return true;
}

}  // namespace yewwrapper
}  // namespace hpc
