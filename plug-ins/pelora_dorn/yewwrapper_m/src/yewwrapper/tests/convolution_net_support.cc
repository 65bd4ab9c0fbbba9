/*
 * Feeds one description and its weights to the net by either path, and turns a check_error thrown
 * on the way into a false return with its status kept. Other failures also return false but leave
 * the status at 0.
 */
#include "convolution_net_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "log.h"

namespace yewwrapper_test {

bool ConvolutionNet::load(DescriptionPath path, const std::string &text, const LayerBlobs &blobs) {
  loadStatus_ = 0;
  try {
    if (path == DescriptionPath::kCaffe) {
      caffe::NetParameter message;
      if (!google::protobuf::TextFormat::ParseFromString(text, &message)) {
        ADD_FAILURE() << "test network does not parse: " << text;
        return false;
      }
      for (const auto &entry : blobs)
        for (const std::vector<float> &values : entry.second) addBlob(message, entry.first, values);
      return LayerNetRun::load(message);
    }
    WeightMap weights;
    for (const auto &entry : blobs) {
      // The map path takes one flat vector per layer, so weights {1, 2} and bias {3} become {1, 2,
      // 3}; the order within the blob list matters.
      std::vector<float> &joined = weights[entry.first];
      for (const std::vector<float> &values : entry.second)
        joined.insert(joined.end(), values.begin(), values.end());
    }
    return loadMap(text, weights);
  } catch (const check_error &e) {
    loadStatus_ = e.status;
    return false;
  }
}

std::vector<int64_t> ConvolutionNet::dims(const std::string &name) {
  NetTensor *t = net() ? net()->getTensor(name) : nullptr;
  if (!t) return {};
  return {t->dims[0], t->dims[1], t->dims[2], t->dims[3]};
}

}  // namespace yewwrapper_test
