// The backend model's description and weights from the caffe schema's messages.
#include <vector>

#include "caffe_full.pb.h"
#include "log.h"
#include "netmodelimpl.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kNetModelPbSource[] = "yewwrapper_m/src/yewwrapper/netmodelimpl.pb";

// Layers of these types declare network inputs: loadCaffeDescription turns their tops into input
// blobs and creates no parameter object for them.
bool isDataLayer(const std::string &type) { return type == "MemoryData" || type == "Data"; }

// Blob i must hold the extents the parameter object expects: its element count, and its own
// shape when the blob carries one.
bool blobFits(const caffe::BlobProto &blob, const std::vector<int64_t> &extents) {
  // The product starts at 1, so an empty extent list asks for one value, and {64, 3, 3, 3} asks
  // for 1728. Negative extents are refused before the cast, which would turn them into huge
  // unsigned values, and an overflowing product is refused rather than compared after wrapping
  // round.
  uint64_t count = 1;
  for (int64_t e : extents) {
    if (e < 0 || __builtin_mul_overflow(count, static_cast<uint64_t>(e), &count)) return false;
  }
  if (static_cast<uint64_t>(blob.data_size()) != count) return false;
  // A blob with no shape, or an empty one, passes on its element count alone. Otherwise rank and
  // order count too: a 3 x 64 blob does not fit extents {64, 3}, although both hold 192 values.
  if (blob.has_shape() && blob.shape().dim_size() > 0) {
    if (blob.shape().dim_size() != static_cast<int>(extents.size())) return false;
    for (size_t d = 0; d < extents.size(); ++d)
      if (blob.shape().dim(static_cast<int>(d)) != extents[d]) return false;
  }
  return true;
}

}  // namespace

// Inputs and layers are collected in a local draft, and commitTo is reached only after the last
// layer has been parsed; each refusal returns before it.
bool NetModelImpl::loadCaffeDescription(const caffe::NetParameter &net) {
  const int inputCount = net.input_size();
  if (net.input_dim_size() > 0 && net.input_shape_size() > 0) {
    logLine(stderr, kNetModelPbSource, 24,
            "You cannot specify \"input_dim\" and \"input_shape\" at one time.\n");
    return false;
  }
  // input_dim is one flat list with four numbers per input, so two inputs need exactly 8. This
  // also keeps net.input(i) within range in the loop that walks the list.
  if (net.input_dim_size() > 0 && net.input_dim_size() != 4 * inputCount) {
    logLine(stderr, kNetModelPbSource, 30, "input_size: %d, input_dim_size: %d\n", inputCount,
            net.input_dim_size());
    return false;
  }
  // One shape per input, in the same order; the loop over the shapes uses its index on both lists.
  if (net.input_shape_size() > 0 && net.input_shape_size() != inputCount) {
    logLine(stderr, kNetModelPbSource, 36, "input size and input shape do not equal.\n");
    return false;
  }
  DescriptionDraft draft;
  // At most one of the two input loops does any work, since a net that gives both kinds of extents
  // was refused above.
  for (int i = 0; 4 * i < net.input_dim_size(); ++i) {
    const std::string &name = net.input(i);
    if (draft.find(name)) {
      logLine(stderr, kNetModelPbSource, 57, "Duplicate input specified: %s\n", name.c_str());
      return false;
    }
    // The schema lists N, C, H, W while the model keeps W first, so the four numbers are reversed:
    // 1, 3, 224, 200 becomes {200, 224, 3, 1}.
    const int64_t dims[4] = {net.input_dim(4 * i + 3), net.input_dim(4 * i + 2),
                             net.input_dim(4 * i + 1), net.input_dim(4 * i)};
    if (!draft.addInput(name, options, dims)) return false;
  }
  for (int i = 0; i < net.input_shape_size(); ++i) {
    const std::string &name = net.input(i);
    if (draft.find(name)) {
      logLine(stderr, kNetModelPbSource, 76, "Duplicate input specified: %s\n", name.c_str());
      return false;
    }
    const caffe::BlobShape &shape = net.input_shape(i);
    const int k = shape.dim_size();
    if (k < 1 || k > 4) {
      logLine(stderr, kNetModelPbSource, 100, "Invalid dim size: %d of shape.\n", k);
      return false;
    }
    // W, H, C, N filled from N inward: dims (2, 5) are W 1, H 1, C 5, N 2.
    int64_t dims[4] = {1, 1, 1, 1};
    for (int d = 0; d < k; ++d) dims[3 - d] = shape.dim(d);
    if (!draft.addInput(name, options, dims)) return false;
  }
  // Layers are taken in the order of the message, and a bottom can name only a network input or a
  // top seen earlier, so the message must list producers before their consumers.
  for (const caffe::LayerParameter &layer : net.layer()) {
    if (isDataLayer(layer.type())) {
      const caffe::MemoryDataParameter &data = layer.memory_data_param();
      const int64_t dims[4] = {data.width(), data.height(), data.channels(), data.batch_size()};
      for (const std::string &top : layer.top()) {
        if (draft.find(top)) {
          logLine(stderr, kNetModelPbSource, 115, "Duplicated input specified: %s.\n", top.c_str());
          return false;
        }
        if (!draft.addInput(top, options, dims)) return false;
      }
      continue;
    }
    LayerParameter *param = createLayerParameter(layer.type(), 0);
    if (!param) {
      logLine(stderr, kNetModelPbSource, 132,
              "layer type is not registered, which type and name are %s, %s\n",
              layer.type().c_str(), layer.name().c_str());
      return false;
    }
    // The draft receives the object before its bottoms are looked up, so it already lists the
    // object if a missing bottom ends the load.
    draft.layerParams.push_back(param);
    param->model = this;
    param->name = layer.name();
    param->type = layer.type();
    // Bottoms are resolved before this layer's tops are added. A blob that only this layer or a
    // later one produces therefore counts as missing.
    for (const std::string &bottom : layer.bottom()) {
      BlobDesc *desc = draft.find(bottom);
      if (!desc) {
        logLine(stderr, kNetModelPbSource, 147, "Inexistent bottom blob: %s\n", bottom.c_str());
        return false;
      }
      param->bottoms.push_back(desc);
    }
    for (const std::string &top : layer.top()) param->tops.push_back(draft.findOrAdd(top, options));
    applyQuantization(param, layer);
    param->initWeights();
    param->parseCaffe(layer);
  }
  draft.commitTo(*this);
  return true;
}

// Other element types than float32 go through a name-to-values map and the general bindWeights;
// float32 weights are matched and copied here from the message. The counts come from weightSize(),
// which for layers such as BatchNorm depends on tensors that inferShape sizes, so shapes have to
// be inferred first.
bool NetModelImpl::bindCaffeWeights(const caffe::NetParameter &net) {
  if (options.elemType != ELEM_FLOAT32) {
    WeightMap map;
    for (const caffe::LayerParameter &layer : net.layer()) {
      std::vector<float> joined;
      for (const caffe::BlobProto &blob : layer.blobs())
        joined.insert(joined.end(), blob.data().begin(), blob.data().end());
      // A layer's blobs are laid end to end in their stored order under the layer's name; layers
      // without values get no entry.
      if (!joined.empty()) map[layer.name()] = std::move(joined);
    }
    return bindWeights(map);
  }
  // The walk goes over the model's layers, not the message's: a layer that needs no weights is
  // skipped, and weights for a name the model lacks are ignored. If a name occurs twice in the
  // message, the first one is used.
  for (LayerParameter *p : layerParams) {
    const uint64_t n = p->weightSize();
    if (n == 0) continue;
    const caffe::LayerParameter *found = nullptr;
    for (const caffe::LayerParameter &layer : net.layer()) {
      if (layer.name() == p->name) {
        found = &layer;
        break;
      }
    }
    if (!found) {
      logLine(stderr, kNetModelPbSource, 235, "Model not found, but required: %d %s\n",
              static_cast<int>(n), p->name.c_str());
      return false;
    }
    const std::vector<std::vector<int64_t>> shapes = p->blobShapes();
    // An object that reports no blob shapes is held only to the total count checked further down.
    if (!shapes.empty()) {
      bool fits = static_cast<size_t>(found->blobs_size()) == shapes.size();
      // A wrong blob count clears fits before the loop starts, so shapes is never indexed past its
      // end.
      for (int b = 0; fits && b < found->blobs_size(); ++b)
        fits = blobFits(found->blobs(b), shapes[static_cast<size_t>(b)]);
      if (!fits) {
        logLine(stderr, kNetModelPbSource, 240, "Blob shapes of %s differ from the required ones\n",
                p->name.c_str());
        return false;
      }
    }
    // A single blob is already contiguous, so its values are passed straight from the message
    // without a joined copy.
    if (found->blobs_size() == 1) {
      const caffe::BlobProto &blob = found->blobs(0);
      if (static_cast<uint64_t>(blob.data_size()) != n) {
        logLine(stderr, kNetModelPbSource, 219, "Model given: %d, but required: %zu %s\n",
                blob.data_size(), static_cast<size_t>(n), p->name.c_str());
        return false;
      }
      p->setWeights(blob.data().data());
      continue;
    }
    // setWeights takes a bare pointer with no length, so the total must match before the call.
    // BatchNorm over 64 channels needs 64 + 64 + 1 = 129 values from its blobs together; a layer
    // with no blobs totals 0 and is refused here.
    uint64_t total = 0;
    for (const caffe::BlobProto &blob : found->blobs()) total += blob.data_size();
    if (total != n) {
      logLine(stderr, kNetModelPbSource, 227, "Model given: %zu, but required: %zu %s\n",
              static_cast<size_t>(total), static_cast<size_t>(n), p->name.c_str());
      return false;
    }
    std::vector<float> joined;
    joined.reserve(total);
    for (const caffe::BlobProto &blob : found->blobs())
      joined.insert(joined.end(), blob.data().begin(), blob.data().end());
    p->setWeights(joined.data());
  }
  return true;
}

}  // namespace yewwrapper
}  // namespace hpc
