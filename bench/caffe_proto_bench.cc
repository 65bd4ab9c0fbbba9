// Parsing a serialised NetParameter of about 200 MB of packed float weights, the way the
// backend reads a network (a coded stream with the total-bytes limit raised), beside a plain
// memcpy of the same bytes.
#include "caffe_full.pb.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLayers = 8;
constexpr int kFloatsPerLayer = (200 << 20) / 4 / kLayers;

const std::string& SerializedNet() {
  static const std::string bytes = [] {
    caffe::NetParameter net;
    net.set_name("weights");
    net.add_input("data");
    for (int l = 0; l < kLayers; ++l) {
      caffe::LayerParameter* layer = net.add_layer();
      layer->set_name("conv" + std::to_string(l));
      layer->set_type("Convolution");
      layer->add_bottom(l == 0 ? "data" : "conv" + std::to_string(l - 1));
      layer->add_top("conv" + std::to_string(l));
      layer->mutable_convolution_param()->set_num_output(kFloatsPerLayer / (512 * 9));
      layer->mutable_convolution_param()->set_kernel_size(3);
      caffe::BlobProto* blob = layer->add_blobs();
      for (int d : {kFloatsPerLayer / (512 * 9), 512, 3, 3}) blob->mutable_shape()->add_dim(d);
      blob->mutable_data()->Resize(kFloatsPerLayer, 0.0f);
      float* w = blob->mutable_data()->mutable_data();
      for (int i = 0; i < kFloatsPerLayer; ++i) w[i] = static_cast<float>(i % 1000) * 1e-3f - 0.5f;
    }
    return net.SerializeAsString();
  }();
  return bytes;
}

bool Parse(caffe::NetParameter* net, const std::string& bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetTotalBytesLimit(INT_MAX);
  return net->ParseFromCodedStream(&in);
}

// Argument 0: a new message per parse, as the backend's net operator does. Argument 1: one
// message parsed again and again, so its cleared storage is reused and nothing is allocated.
void BM_ParseNet(benchmark::State& state) {
  const std::string& bytes = SerializedNet();
  const bool reuse = state.range(0) != 0;
  caffe::NetParameter kept;
  for (auto _ : state) {
    caffe::NetParameter fresh;
    caffe::NetParameter* net = reuse ? &kept : &fresh;
    if (!Parse(net, bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(net->layer(0).blobs(0).data(0));
  }
  state.SetLabel(reuse ? "reused message" : "new message");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseNet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::string& bytes = SerializedNet();
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
