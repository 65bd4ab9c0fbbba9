// libFuzzer target: any bytes as a NetParameter, loaded as description and weights through the
// public model, then initialised, reshaped and run as a network. Whatever the bytes say, the load
// ends in true or false (or a check_error from a parameter object) and the run in success or a
// check_error, never out of bounds. Input dims are capped at 16 here so that a run spends its
// time on the description and layer logic instead of on large shapes. Two weighted test types
// take C floats of weights (one blob of C, or any blobs totalling C) so the weight binding runs
// too. The library logs every refusal to standard error: run with -close_fd_mask=2.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "caffe_full.pb.h"
#include "layer_registry.h"
#include "layers/layer.h"
#include "log.h"
#include "net.h"
#include "netmodel.h"

namespace {

using namespace hpc::yewwrapper;

class WeightedParam : public LayerParameter {
 public:
  uint64_t weightSize() override {
    return bottoms.empty() ? 0 : static_cast<uint64_t>(bottoms[0]->dims[2]);
  }
  void setWeights(const float *w) override {
    const uint64_t n = weightSize();
    weights.assign(w, w + n);
  }
  std::vector<std::vector<int64_t>> blobShapes() override {
    if (type != "FuzzShaped") return {};
    return {{bottoms.empty() ? 0 : bottoms[0]->dims[2]}};
  }
  std::vector<float> weights;
};

LayerParameter *newWeighted() { return new WeightedParam(); }
Layer *newLayer() { return new Layer(); }

bool capped(const caffe::NetParameter &net) {
  constexpr int64_t kCap = 16;
  if (net.layer_size() > 256) return false;
  for (int64_t d : net.input_dim())
    if (d > kCap) return false;
  for (const caffe::BlobShape &s : net.input_shape())
    for (int64_t d : s.dim())
      if (d > kCap) return false;
  for (const caffe::LayerParameter &l : net.layer()) {
    const caffe::MemoryDataParameter &m = l.memory_data_param();
    if (m.batch_size() > kCap || m.channels() > kCap || m.height() > kCap || m.width() > kCap)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool registered = [] {
    LayerRegistry &r = LayerRegistry::instanceX86ARM();
    return r.add("FuzzWeighted", newLayer, newWeighted, 0) &&
           r.add("FuzzShaped", newLayer, newWeighted, 0);
  }();
  (void)registered;
  if (size > INT_MAX) return 0;
  caffe::NetParameter net;
  if (!net.ParseFromArray(data, static_cast<int>(size)) || !capped(net)) return 0;
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  NetModelImpl *impl = model->getImpl();
  try {
    if (model->load(net, net)) {
      // A loaded model names every output among its descriptions.
      for (BlobDesc *out : impl->outputs)
        if (impl->findBlob(out->name) == nullptr) __builtin_trap();
      (void)model->getAlgorithmString();
      Net run;  // destroyed before the model
      if (run.init(model.get()) && run.reshape()) {
        for (NetTensor *in : run.getInputs()) in->zeroMemory();
        run.forward();
      }
    }
  } catch (const check_error &) {
  } catch (const insufficient_memory &) {
  }
  return 0;
}
