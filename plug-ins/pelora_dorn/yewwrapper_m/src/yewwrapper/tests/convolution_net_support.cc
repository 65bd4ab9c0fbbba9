#include "convolution_net_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "input_stream.h"
#include "log.h"
#include "stream_support.h"

namespace yewwrapper_test {

ConvolutionNet::~ConvolutionNet() {
  net_.reset();
  model_.reset();
}

bool ConvolutionNet::load(DescriptionPath path, const std::string &text, const LayerBlobs &blobs) {
  net_.reset();
  model_.reset();
  loadStatus_ = 0;
  model_.reset(NetModel::create(NetModelOptions{}));
  if (configure) configure(*model_);
  bool loaded = false;
  try {
    if (path == DescriptionPath::kCaffe) {
      message_.Clear();
      if (!google::protobuf::TextFormat::ParseFromString(text, &message_)) {
        ADD_FAILURE() << "test network does not parse: " << text;
        return false;
      }
      for (int i = 0; i < message_.layer_size(); ++i) {
        const auto found = blobs.find(message_.layer(i).name());
        if (found == blobs.end()) continue;
        for (const std::vector<float> &values : found->second) {
          caffe::BlobProto *blob = message_.mutable_layer(i)->add_blobs();
          for (float v : values) blob->add_data(v);
        }
      }
      loaded = model_->load(message_, message_);
    } else {
      tree_ = ParamTree();
      MemoryInputStream in(text);
      if (!tree_.parse(in)) {
        ADD_FAILURE() << "test network does not parse as a map: " << text;
        return false;
      }
      WeightMap weights;
      for (const auto &entry : blobs) {
        std::vector<float> &joined = weights[entry.first];
        for (const std::vector<float> &values : entry.second)
          joined.insert(joined.end(), values.begin(), values.end());
      }
      loaded = model_->load(ParamMap(&tree_), weights);
    }
  } catch (const check_error &e) {
    loadStatus_ = e.status;
    return false;
  }
  if (!loaded) return false;
  net_.reset(new Net());
  if (!net_->init(model_.get())) return false;
  return net_->reshape();
}

void ConvolutionNet::setInput(const std::string &name, const std::vector<float> &values) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  ASSERT_NE(t, nullptr) << name;
  ASSERT_EQ(static_cast<size_t>(t->getCount()), values.size()) << name;
  t->setFloatMemoryData(values.data());
}

std::vector<float> ConvolutionNet::read(const std::string &name) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  if (!t) {
    ADD_FAILURE() << "no tensor named " << name;
    return {};
  }
  std::vector<float> out(static_cast<size_t>(t->getCount()));
  t->getFloatMemoryData(out.data());
  return out;
}

std::vector<int64_t> ConvolutionNet::dims(const std::string &name) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  if (!t) return {};
  return {t->dims[0], t->dims[1], t->dims[2], t->dims[3]};
}

bool ConvolutionNet::reshapeInput(const std::string &name, int64_t w, int64_t h, int64_t c,
                                  int64_t n) {
  NetTensor *t = net_ ? net_->getTensor(name) : nullptr;
  if (!t || t->reshape4d(w, h, c, n) != 0) return false;
  return net_->reshape();
}

bool ConvolutionNet::forward(int32_t *status) {
  if (!net_) return false;
  try {
    net_->forward();
  } catch (const check_error &e) {
    if (status) *status = e.status;
    return false;
  }
  if (status) *status = 0;
  return true;
}

}  // namespace yewwrapper_test
