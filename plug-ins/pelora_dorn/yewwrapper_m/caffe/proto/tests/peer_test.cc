// Reads the network that peer_writer.py wrote with the Python runtime and checks that the C++
// classes see the same values and write the very same bytes again.
#include "caffe_full.pb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "wire_util.h"

namespace {

// Set by main before RUN_ALL_TESTS, because a TEST body takes no arguments of its own.
std::string g_path;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes untranslated on every platform. A path that cannot be opened gives
  // an empty string, which the test reports together with the path.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Peer, PythonWrittenNetworkRoundTrips) {
  const std::string bytes = ReadFile(g_path);
  ASSERT_FALSE(bytes.empty()) << g_path;
  caffe::NetParameter net;
  ASSERT_TRUE(caffe_test::ParseCoded(&net, bytes));
  // Counts unknown fields of the outermost message only, not those inside layers or blobs.
  EXPECT_EQ(net.unknown_fields().field_count(), 0);

  EXPECT_EQ(net.name(), "peer-net \xC3\xA9");
  ASSERT_EQ(net.input_shape_size(), 1);
  EXPECT_EQ(net.input_shape(0).dim_size(), 4);
  EXPECT_EQ(net.state().phase(), caffe::TEST);
  ASSERT_EQ(net.layer_size(), 8);

  const caffe::LayerParameter& conv = net.layer(0);
  EXPECT_EQ(conv.type(), "Convolution");
  EXPECT_EQ(conv.convolution_param().num_output(), 4u);
  EXPECT_TRUE(conv.convolution_param().has_forwardalgo());
  EXPECT_EQ(conv.convolution_param().forwardalgo(),
            caffe::ConvolutionParameter::YEW_CONVOLUTION_FORWARD_ALGO_NONE);
  EXPECT_EQ(conv.convolution_param().weight_filler().type(), "xavier");
  EXPECT_EQ(conv.convolution_param().perchannel_quantize_param(0).zero_point(), 3u);
  // ASSERT rather than EXPECT, so that the indexing below never runs past a list that came out
  // short.
  ASSERT_EQ(conv.blobs_size(), 2);
  ASSERT_EQ(conv.blobs(0).data_size(), 108);
  // Eighths are exact in binary floating point, so plain equality holds: i = 0 gives -6.75 and i =
  // 107 gives 6.625.
  for (int i = 0; i < 108; ++i) ASSERT_EQ(conv.blobs(0).data(i), (i - 54) / 8.0f) << i;
  EXPECT_EQ(conv.blobs(1).num(), -1);
  EXPECT_EQ(conv.blobs(1).data(3), 3.0e38f);
  EXPECT_EQ(conv.param(1).name(), "shared_bias");

  EXPECT_EQ(net.layer(2).pooling_param().pool(), caffe::PoolingParameter::AVE);
  EXPECT_EQ(net.layer(3).forward_precision(), caffe::LayerParameter::INT8);
  EXPECT_EQ(net.layer(3).quantize_param(0).type(), "per_tensor");
  EXPECT_EQ(net.layer(4).scale_param().axis(), -1);
  // Presence is checked here, not content.
  EXPECT_TRUE(net.layer(5).has_clip_param());
  EXPECT_EQ(net.layer(6).eltwise_param().operation(), caffe::EltwiseParameter::PROD);
  EXPECT_EQ(net.layer(7).include(0).min_level(), -2);

  ASSERT_EQ(net.layers_size(), 1);
  EXPECT_EQ(net.layers(0).type(), caffe::V1LayerParameter::DECONVOLUTION);
  EXPECT_EQ(net.layers(0).blob_share_mode_size(), 2);
  EXPECT_EQ(net.layers(0).layer().k(), 2.0f);

  // Also covers whatever the checks above do not name, since one differing byte anywhere fails it.
  EXPECT_EQ(caffe_test::Hex(net.SerializeAsString()), caffe_test::Hex(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, so just the program name and the
  // path remain.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <network written by peer_writer.py>\n", argv[0]);
    return 2;
  }
  g_path = argv[1];
  return RUN_ALL_TESTS();
}
