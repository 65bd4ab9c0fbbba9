// What the yew3 end-to-end tests share: seeded floats, the convolution parameter block of a
// model description, the loom graph of one yew3_net op and one forward from "x" to "y".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dorn_fixture.h"
#include "graph_tool.h"
#include "model_tool.h"

namespace dorn_test {
namespace yew3_conv {

// A fixed linear congruential sequence, so every machine sees the same inputs.
inline std::vector<float> seededFloats(size_t n, unsigned seed, float scale = 1.0f,
                                       uint32_t salt = 7) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + salt;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) / (1 << 23) * scale;
  }
  return v;
}

inline std::string dims4(int a, int b, int c, int d) {
  return "[" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
         std::to_string(d) + "]";
}

// The convolution's parameter object, its 32 post-op words zero: one place for the block's keys.
struct ConvParams {
  int kernel = 1, strideH = 1, strideW = 1, pad = 0, dilation = 1, group = 1, numOutput = 1;
  int fuseFlags = 0, auxFlag = 0, fuseDataIndex = -1, fuseWord = 0;
  std::string filter = "w", bias = "b";
  // A kernel width, a horizontal pad and dilation of their own (below 0: as kernel, pad and
  // dilation).
  int kernelW = -1, padW = -1, dilationW = -1;
};

inline std::string convParams(const ConvParams &p) {
  const auto n = [](int v) { return std::to_string(v); };
  const int kernelW = p.kernelW < 0 ? p.kernel : p.kernelW, padW = p.padW < 0 ? p.pad : p.padW;
  const int dilationW = p.dilationW < 0 ? p.dilation : p.dilationW;
  std::string s = "{\"kernel_h\": " + n(p.kernel) + ", \"kernel_w\": " + n(kernelW) +
                  ", \"stride_h\": " + n(p.strideH) + ", \"stride_w\": " + n(p.strideW) +
                  ", \"pad_h\": " + n(p.pad) + ", \"pad_w\": " + n(padW) +
                  ", \"dilation_h\": " + n(p.dilation) + ", \"dilation_w\": " + n(dilationW) +
                  ", \"group\": " + n(p.group) + ", \"num_output\": " + n(p.numOutput) +
                  ", \"aux_flag\": " + n(p.auxFlag) + ", \"filter_index\": \"" + p.filter +
                  "\", \"bias_index\": \"" + p.bias + "\", \"fuse_data_index\": " +
                  n(p.fuseDataIndex) + ", \"fuse_flags\": " + n(p.fuseFlags) +
                  ", \"fuse_word\": " + n(p.fuseWord) +
                  ", \"output_offset\": 0, \"output_image_stride\": 0, "
                  "\"use_original_filter\": 1";
  for (int i = 0; i < 32; ++i) s += ", \"post_op_" + n(i) + "\": 0";
  return s + "}";
}

// The loom graph: a float input "x" of dims into one yew3_net op returning "y".
inline std::string netGraph(const std::vector<uint8_t> &bytes, const std::string &dims) {
  return net_op_graph("0x0000001780000000", bytes_text(bytes), "y", "FLOAT32", dims.c_str());
}

// The graph files of a table of models: each row's description written as a model, whose bytes
// graph(row, bytes) wraps into a graph description. The model writer and the graph writer start
// once each for the whole table. Empty, with the refusals as test failures, when either writer
// refuses a row.
template <class GraphOf>
std::vector<std::vector<uint8_t>> graphFiles(const std::vector<std::string> &descriptions,
                                             GraphOf graph) {
  const std::vector<ModelFile> models = writeModels(descriptions);
  std::vector<std::string> graphs;
  bool written = true;
  for (size_t i = 0; i < models.size(); ++i) {
    EXPECT_TRUE(models[i].ok) << "the model writer refused row " << i << ": " << models[i].error;
    written = written && models[i].ok;
    if (written) graphs.push_back(graph(i, models[i].bytes));
  }
  if (!written) return {};
  std::vector<graph_tool_result> built = run_graph_tool(graphs);
  std::vector<std::vector<uint8_t>> files;
  for (size_t i = 0; i < built.size(); ++i) {
    EXPECT_TRUE(built[i].ok) << "the graph writer refused row " << i << ": " << built[i].error;
    if (!built[i].ok) return {};
    files.push_back(std::move(built[i].bytes));
  }
  return files;
}

// Writes x into "x" (which must hold as many floats), forwards, and copies "y" out.
inline void forward(pelora_nn_t *nn, const std::vector<float> &x, std::vector<float> *y) {
  pelora_tensor_t *in = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &in), 0);
  ASSERT_EQ(tensor_elements(in), x.size());
  std::memcpy(in->data, x.data(), x.size() * sizeof(float));
  pelora_tensor_free(&in);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *out = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &out), 0);
  const float *p = static_cast<const float *>(out->data);
  y->assign(p, p + tensor_elements(out));
  pelora_tensor_free(&out);
}

// A fixture that runs a one-input model description from start to end.
class ConvNetTest : public DornTest {
 protected:
  // Writes the model, builds its network for input dims, forwards x and copies "y" out.
  void runModel(const std::string &description, const std::string &dims,
                const std::vector<float> &x, std::vector<float> *y) {
    const ModelFile f = writeModel(description);
    ASSERT_TRUE(f.ok) << f.error;
    pelora_nn_t *nn = prepared_network(R"({"workspaces": {"yew3": {}}})",
                                       graph_file(netGraph(f.bytes, dims)));
    ASSERT_NE(nn, nullptr);
    forward(nn, x, y);
    pelora_nn_destroy(&nn);
  }
};

}  // namespace yew3_conv
}  // namespace dorn_test
