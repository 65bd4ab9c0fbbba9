/*
 * Helpers that carry a test network from text, message or map to a running net, then move floats
 * in and out by tensor name. Each load drops the old net, then its model, and only then replaces
 * the message or tree that the model may point into. A new model is configured, loaded and handed
 * to startNet. Accessors go through net_, which is null until a model has loaded.
 */
#include "layer_net_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "log.h"
#include "stream_support.h"

namespace yewwrapper_test {

// Only the first layer with the name gets the blob, and repeated calls append in call order. The
// blob carries data but no shape.
void addBlob(caffe::NetParameter &net, const std::string &layer, const std::vector<float> &values) {
  for (int i = 0; i < net.layer_size(); ++i) {
    if (net.layer(i).name() != layer) continue;
    caffe::BlobProto *blob = net.mutable_layer(i)->add_blobs();
    for (float v : values) blob->add_data(v);
    return;
  }
  ADD_FAILURE() << "no layer named " << layer;
}

LayerNetRun::~LayerNetRun() {
  net_.reset();
  model_.reset();
}

bool LayerNetRun::load(const std::string &text, const NetModelOptions &options) {
  caffe::NetParameter net;
  if (!google::protobuf::TextFormat::ParseFromString(text, &net)) {
    ADD_FAILURE() << "test network does not parse: " << text;
    return false;
  }
  return load(net, options);
}

bool LayerNetRun::load(const caffe::NetParameter &net, const NetModelOptions &options) {
  net_.reset();
  model_.reset();
  // The model loads from this member copy, so the caller's message may go away after the call.
  message_ = net;
  model_.reset(NetModel::create(options));
  if (configure) configure(*model_);
  if (!model_->load(message_, message_)) return false;
  return startNet();
}

bool LayerNetRun::load(const ParamMap &description, const WeightMap &weights,
                       const NetModelOptions &options) {
  net_.reset();
  model_.reset(NetModel::create(options));
  if (configure) configure(*model_);
  if (!model_->load(description, weights)) return false;
  return startNet();
}

bool LayerNetRun::startNet() {
  net_.reset(new Net());
  // If init or reshape fails, net_ stays set, unlike after a failed model load, which leaves it
  // null.
  if (!net_->init(model_.get())) return false;
  return net_->reshape();
}

bool LayerNetRun::loadMap(const std::string &text, const WeightMap &weights,
                          const NetModelOptions &options) {
  net_.reset();
  model_.reset();
  tree_.reset(new ParamTree());
  MemoryInputStream in(text);
  if (!tree_->parse(in)) {
    ADD_FAILURE() << "test network does not parse as a parameter map: " << text;
    return false;
  }
  return load(ParamMap(tree_.get()), weights, options);
}

void LayerNetRun::setInput(const std::string &name, const std::vector<float> &values) {
  // A fatal assertion here only leaves setInput; the calling test goes on with the tensor
  // unwritten.
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  ASSERT_NE(t, nullptr) << name;
  ASSERT_EQ(static_cast<size_t>(t->getCount()), values.size()) << name;
  t->setFloatMemoryData(values.data());
}

std::vector<float> LayerNetRun::read(const std::string &name) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  if (!t) {
    ADD_FAILURE() << "no tensor named " << name;
    return {};
  }
  std::vector<float> out(static_cast<size_t>(t->getCount()));
  t->getFloatMemoryData(out.data());
  return out;
}

Dims4 LayerNetRun::dims(const std::string &name) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  if (!t) {
    ADD_FAILURE() << "no tensor named " << name;
    return {0, 0, 0, 0};
  }
  return {t->dims[0], t->dims[1], t->dims[2], t->dims[3]};
}

bool LayerNetRun::reshapeInput(const std::string &name, int64_t w, int64_t h, int64_t c,
                               int64_t n) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  // An unknown name returns false without recording a test failure, unlike read and dims, so tests
  // can expect a refusal.
  if (!t || t->reshape4d(w, h, c, n) != 0) return false;
  return net_->reshape();
}

bool LayerNetRun::forward(int32_t *status) {
  // Without a net, status is left untouched.
  if (!net_) return false;
  try {
    // Only check_error becomes a false result; any other exception reaches the test.
    net_->forward();
  } catch (const check_error &e) {
    if (status) *status = e.status;
    return false;
  }
  if (status) *status = 0;
  return true;
}

}  // namespace yewwrapper_test
