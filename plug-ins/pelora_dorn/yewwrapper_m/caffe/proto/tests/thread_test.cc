// Threads share only the registered schema: descriptors built on first demand from any thread,
// default instances and default strings. Each thread works on messages of its own.
#include "caffe_full.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Threads, FirstUseFromManyThreadsSeesOneSchema) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<const google::protobuf::Descriptor*> seen(kThreads);
  std::vector<std::string> bytes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // The first reflection call of the process builds the descriptors.
      caffe::LayerParameter layer;
      seen[t] = layer.GetMetadata().descriptor;
      layer.set_name("layer");
      layer.mutable_convolution_param()->mutable_weight_filler()->set_std(2.0f);
      layer.add_blobs()->add_data(1.0f);
      caffe::LayerParameter back;
      if (back.ParseFromString(layer.SerializeAsString()) &&
          back.convolution_param().bias_filler().type() == "constant" &&
          back.top_data_type() == "None")
        bytes[t] = back.SerializeAsString();
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], caffe::LayerParameter::descriptor());
    EXPECT_EQ(bytes[t], bytes[0]);
  }
  EXPECT_FALSE(bytes[0].empty());
}

}  // namespace
