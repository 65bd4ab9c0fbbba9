// Runs a small network of real layer types through the x86 backend, the way the inference plug-in
// does: the caffe message is both the description and the weights. Layer tests write the network
// as caffe text and add weight blobs from their own generated values.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_LAYER_NET_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_LAYER_NET_SUPPORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caffe_full.pb.h"
#include "net.h"
#include "netmodel.h"
#include "parammap.h"
#include "weights.h"

namespace yewwrapper_test {

using namespace hpc::yewwrapper;

// Appends one weight blob of values to the layer named layer (a test failure when there is none).
void addBlob(caffe::NetParameter &net, const std::string &layer, const std::vector<float> &values);

class LayerNetRun {
 public:
  LayerNetRun() = default;
  LayerNetRun(const LayerNetRun &) = delete;
  LayerNetRun &operator=(const LayerNetRun &) = delete;
  ~LayerNetRun();

  // Runs on each new model before its load (algorithm policy, preset, cache string).
  std::function<void(NetModel &)> configure;

  // Load, init and reshape; false at the first step that fails (the model's load, including every
  // parse and shape inference, the net's init or its reshape).
  bool load(const caffe::NetParameter &net, const NetModelOptions &options = NetModelOptions{});
  bool load(const std::string &text, const NetModelOptions &options = NetModelOptions{});
  // The text-map path; the tree behind description must outlive the run.
  bool load(const ParamMap &description, const WeightMap &weights,
            const NetModelOptions &options = NetModelOptions{});
  // The same from the map's text, whose tree the run keeps.
  bool loadMap(const std::string &text, const WeightMap &weights,
               const NetModelOptions &options = NetModelOptions{});

  // Writes floats into the named tensor (its element count must match) and reads them back.
  void setInput(const std::string &name, const std::vector<float> &values);
  std::vector<float> read(const std::string &name);
  Dims4 dims(const std::string &name);
  // Reshapes an input and the net; false when the net refuses the new shapes.
  bool reshapeInput(const std::string &name, int64_t w, int64_t h, int64_t c, int64_t n);

  // Runs the whole network; false, with the status, when a layer throws check_error.
  bool forward(int32_t *status = nullptr);

  NetModel *model() const { return model_.get(); }
  Net *net() const { return net_.get(); }

 private:
  bool startNet();

  caffe::NetParameter message_;  // must outlive the model: layers may keep pointers into blobs
  std::unique_ptr<ParamTree> tree_;  // the same for a map description
  std::unique_ptr<NetModel> model_;
  std::unique_ptr<Net> net_;  // destroyed first
};

}  // namespace yewwrapper_test

#endif
