// The residual test network (two blocks, 8 and 12 channels) at 1 x 3 x 224 x 224 on one thread:
// the layer library's engine beside OpenCV's DNN module on the same description and weights, in
// the same run. The files come from the layer library's OpenCV test networks (built with the
// tests); without them both benchmarks report an error.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "caffe_full.pb.h"
#include "net.h"
#include "netmodel.h"

namespace {

using namespace hpc::yewwrapper;

constexpr int kSide = 224;

const std::string kFolder = YEW_NET_BENCH_NETWORKS;
const std::string kModel = kFolder + "/residual_b1.caffemodel";
const std::string kText = kFolder + "/residual_224.prototxt";

std::vector<float> input() {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(3 * kSide * kSide);
  for (float &x : v) x = u(gen);
  return v;
}

void BM_LayerLibraryResidual224(benchmark::State &state) {
  std::ifstream in(kModel, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  caffe::NetParameter message;
  if (!in || !message.ParseFromString(bytes.str()) || message.input_dim_size() != 4)
    return state.SkipWithError("no test network (build the tests first)");
  message.set_input_dim(2, kSide);
  message.set_input_dim(3, kSide);
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  if (!model->load(message, message)) return state.SkipWithError("model did not load");
  auto engine = std::make_unique<Net>();
  if (!engine->init(model.get()) || !engine->reshape())
    return state.SkipWithError("network did not reshape");
  const std::vector<float> x = input();
  engine->getInputs()[0]->setFloatMemoryData(x.data());
  for (auto _ : state) {
    engine->forward();
    benchmark::ClobberMemory();
  }
  engine.reset();
}
BENCHMARK(BM_LayerLibraryResidual224)->Unit(benchmark::kMillisecond);

// The yardstick: OpenCV's own backend on one thread.
void BM_OpenCVResidual224(benchmark::State &state) {
  cv::setNumThreads(1);
  cv::dnn::Net net;
  try {
    net = cv::dnn::readNetFromCaffe(kText, kModel);
  } catch (const cv::Exception &) {
    return state.SkipWithError("no test network (build the tests first)");
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  std::vector<float> x = input();
  const int dims[4] = {1, 3, kSide, kSide};
  const cv::Mat blob(4, dims, CV_32F, x.data());
  net.setInput(blob);
  net.forward("fc");  // the first run allocates
  for (auto _ : state) {
    net.setInput(blob);
    cv::Mat out = net.forward("fc");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCVResidual224)->Unit(benchmark::kMillisecond);

}  // namespace
