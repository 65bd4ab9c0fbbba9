// The shape and data-movement layers through the x86 backend: each network's tops against a
// plain reference rearrangement, on both description paths, and the settings that fail a load.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include "model_support.h"
#include "parameters/channelshuffle_base_param.h"
#include "parameters/concat_base_param.h"
#include "parameters/flatten_base_param.h"
#include "parameters/permute_base_param.h"
#include "parameters/reflectionpad_base_param.h"
#include "parameters/reshape_base_param.h"
#include "parameters/slice_base_param.h"
#include "parameters/subpixelup_base_param.h"
#include "parameters/transpose_base_param.h"
#include "parameters/unpooling_base_param.h"
#include "shape_layers_support.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

// The layer is named "l" in each text built here, and that is the name later used to look up its
// parameter and to attach its weights. Settings are spliced in as they stand, so they may hold
// layer-level fields such as top_data_type as well as a parameter block.
std::string layer(const std::string &type, const std::vector<std::string> &bottoms,
                  const std::vector<std::string> &tops, const std::string &settings = "") {
  std::string text = "layer { name: \"l\" type: \"" + type + "\"";
  for (const auto &b : bottoms) text += " bottom: \"" + b + "\"";
  for (const auto &t : tops) text += " top: \"" + t + "\"";
  return text + " " + settings + " } ";
}

// Carries ramp values with the shape, so the same object declares the input, fills it and feeds
// the reference.
NetInput in(const std::string &name, int64_t n, int64_t c, int64_t h, int64_t w, int seed) {
  return {name, {n, c, h, w}, ramp(n, c, h, w, seed).v};
}

// The values replace the blob's own storage, so their count must equal the product of the four
// dims; at() does not check its index.
Blob blobOf(const NetInput &i) {
  Blob b(i.d[0], i.d[1], i.d[2], i.d[3]);
  b.v = i.values;
  return b;
}

using Reference = std::function<std::vector<Blob>(const std::vector<Blob> &)>;

// One network and its expected tops. The reference receives the blobs in the order of inputs, not
// of the layer's bottoms, and must return one blob for each name in tops, in that order.
struct MoveCase {
  const char *label;
  std::vector<NetInput> inputs;
  std::string layer;
  std::vector<std::string> tops;
  Reference reference;
  bool mapToo = true;  // false where the map path reads the settings apart (Tile's axis)
};

// Lets a row with a single top give a function returning one blob. The function is captured by
// value because the returned closure outlives this call.
Reference one(std::function<Blob(const std::vector<Blob> &)> f) {
  return [f](const std::vector<Blob> &b) { return std::vector<Blob>{f(b)}; };
}

std::vector<MoveCase> moveCases() {
  // a and b differ only in C, so they can be joined along C alone. a and c have equal shapes but
  // different seeds, so swapping them in a join along N shows in the values.
  const auto a = in("a", 2, 3, 4, 5, 1), b = in("b", 2, 5, 4, 5, 2), c = in("c", 2, 3, 4, 5, 3);
  // All four extents differ, so a mix-up of axes changes the shape and not just the values; the
  // odd plane also leaves uneven crop margins and a middle column when mirrored.
  const auto odd = in("x", 2, 3, 5, 7, 4);
  // Several rows set two fields at once to show which one counts: concat_dim 1 beside axis 3 joins
  // along C, and slice_dim 2 beside axis 3 cuts H 6 into three pieces of 2. Others sit on a limit:
  // a slice point of 6 on W 7 leaves a last piece one column wide, a crop of 7 x 5 takes the whole
  // plane, and padding of 4 on W 5 and 2 on H 3 is the largest that reflects without repeating.
  std::vector<MoveCase> rows = {
      {"concat C of two", {a, b}, layer("Concat", {"a", "b"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return concatRef(x, 1); })},
      {"concat by concat_dim", {a, b}, layer("Concat", {"a", "b"}, {"y"}, "concat_param { concat_dim: 1 axis: 3 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return concatRef(x, 1); })},
      {"concat N of three, one bottom twice", {a, c}, layer("Concat", {"a", "c", "a"}, {"y"}, "concat_param { axis: 0 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return concatRef({x[0], x[1], x[0]}, 0); })},
      {"concat H", {a, in("h", 2, 3, 3, 5, 5)}, layer("Concat", {"a", "h"}, {"y"}, "concat_param { axis: 2 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return concatRef(x, 2); })},
      {"concat W by -1", {a, in("w", 2, 3, 4, 1, 6)}, layer("Concat", {"a", "w"}, {"y"}, "concat_param { axis: -1 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return concatRef(x, 3); })},
      {"concat of one", {odd}, layer("Concat", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"slice C at points", {in("x", 1, 10, 3, 3, 1)},
       layer("Slice", {"x"}, {"p", "q", "r"}, "slice_param { axis: 1 slice_point: 3 slice_point: 7 }"),
       {"p", "q", "r"}, [](const std::vector<Blob> &x) { return sliceRef(x[0], 1, {3, 7}, 3); }},
      {"slice N evenly without an axis", {in("x", 4, 2, 3, 3, 2)}, layer("Slice", {"x"}, {"p", "q"}),
       {"p", "q"}, [](const std::vector<Blob> &x) { return sliceRef(x[0], 0, {}, 2); }},
      {"slice_dim wins over axis", {in("x", 1, 2, 6, 5, 3)},
       layer("Slice", {"x"}, {"p", "q", "r"}, "slice_param { slice_dim: 2 axis: 3 }"), {"p", "q", "r"},
       [](const std::vector<Blob> &x) { return sliceRef(x[0], 2, {}, 3); }},
      {"slice W one past a point", {odd}, layer("Slice", {"x"}, {"p", "q"}, "slice_param { axis: 3 slice_point: 6 }"),
       {"p", "q"}, [](const std::vector<Blob> &x) { return sliceRef(x[0], 3, {6}, 2); }},
      {"permute to N H W C", {odd}, layer("Permute", {"x"}, {"y"}, "permute_param { order: 0 order: 2 order: 3 order: 1 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return permuteRef(x[0], {0, 2, 3, 1}); })},
      {"permute all four", {odd}, layer("Permute", {"x"}, {"y"}, "permute_param { order: 3 order: 1 order: 0 order: 2 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return permuteRef(x[0], {3, 1, 0, 2}); })},
      {"permute without order", {odd}, layer("Permute", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"transpose to N H W C", {odd}, layer("Transpose", {"x"}, {"y"}, "transpose_param { dim: 0 dim: 2 dim: 3 dim: 1 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return permuteRef(x[0], {0, 2, 3, 1}); })},
      {"transpose all four", {odd}, layer("Transpose", {"x"}, {"y"}, "transpose_param { dim: 2 dim: 3 dim: 1 dim: 0 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return permuteRef(x[0], {2, 3, 1, 0}); })},
      {"transpose identity", {odd}, layer("Transpose", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"exchange moves W outermost", {odd}, layer("Exchange", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return permuteRef(x[0], {3, 0, 1, 2}); })},
      {"tile C three times", {a}, layer("Tile", {"a"}, {"y"}, "tile_param { axis: 1 tiles: 3 }"), {"y"},
       one([](const std::vector<Blob> &x) { return tileRef(x[0], 1, 3); }), false},
      {"tile W twice", {odd}, layer("Tile", {"x"}, {"y"}, "tile_param { axis: 3 tiles: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return tileRef(x[0], 3, 2); }), false},
      {"tile N", {odd}, layer("Tile", {"x"}, {"y"}, "tile_param { axis: 0 tiles: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return tileRef(x[0], 0, 2); }), false},
      {"crop centre", {in("x", 2, 3, 8, 10, 1)}, layer("Crop", {"x"}, {"y"}, "crop_param { crop_w: 4 crop_h: 6 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return cropRef(x[0], 4, 6); })},
      {"crop exact fit", {odd}, layer("Crop", {"x"}, {"y"}, "crop_param { crop_w: 7 crop_h: 5 }"), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"crop odd margins", {odd}, layer("Crop", {"x"}, {"y"}, "crop_param { crop_w: 2 crop_h: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return cropRef(x[0], 2, 2); })},
      {"channel shuffle 6 by 2", {in("x", 2, 6, 3, 5, 1)},
       layer("ChannelShuffle", {"x"}, {"y"}, "channel_shuffle_param { group: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return channelShuffleRef(x[0], 2); })},
      {"channel shuffle 12 by 3", {in("x", 1, 12, 2, 3, 2)},
       layer("ChannelShuffle", {"x"}, {"y"}, "channel_shuffle_param { group: 3 }"), {"y"},
       one([](const std::vector<Blob> &x) { return channelShuffleRef(x[0], 3); })},
      {"mirror odd rows", {odd}, layer("Mirror", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return mirrorRef(x[0]); })},
      {"mirror one column", {in("x", 1, 2, 3, 1, 1)}, layer("Mirror", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"reverse N", {in("x", 3, 2, 3, 5, 1)}, layer("Reverse", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) {
         // With N 3, output 0 reads input 2, output 1 reads itself and output 2 reads input 0.
         // Only the outermost axis turns round; each C, H, W block keeps its order.
         Blob out = x[0];
         forEach(out.d, [&](const std::array<int64_t, 4> &i) {
           out.at(i) = x[0].at(x[0].d[0] - 1 - i[0], i[1], i[2], i[3]);
         });
         return out;
       })},
      {"reverse of N 1", {in("x", 1, 3, 5, 7, 4)}, layer("Reverse", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) { return x[0]; })},
      {"subpixel down by 2", {in("x", 2, 3, 4, 6, 1)},
       layer("SubpixelDown", {"x"}, {"y"}, "subpixel_down_param { downsample: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return spaceToDepthRef(x[0], 2); })},
      {"subpixel down by 3", {in("x", 1, 2, 6, 9, 2)},
       layer("SubpixelDown", {"x"}, {"y"}, "subpixel_down_param { downsample: 3 }"), {"y"},
       one([](const std::vector<Blob> &x) { return spaceToDepthRef(x[0], 3); })},
      {"subpixel up by 2", {in("x", 2, 8, 3, 5, 1)},
       layer("SubpixelUp", {"x"}, {"y"}, "subpixel_up_param { upsample: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return depthToSpaceRef(x[0], 2); })},
      {"pixel shuffle by 2", {in("x", 1, 8, 3, 3, 1)},
       layer("PixelShuffle", {"x"}, {"y"}, "pixelshuffle_param { upscale_factor: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return depthToSpaceRef(x[0], 2); })},
      {"pixel shuffle by 3", {in("x", 2, 9, 2, 3, 2)},
       layer("PixelShuffle", {"x"}, {"y"}, "pixelshuffle_param { upscale_factor: 3 }"), {"y"},
       one([](const std::vector<Blob> &x) { return depthToSpaceRef(x[0], 3); })},
      {"pixel shuffle drops the channels past r x r groups", {in("x", 1, 10, 2, 3, 3)},
       layer("PixelShuffle", {"x"}, {"y"}, "pixelshuffle_param { upscale_factor: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) {
         // Factor 2 uses 4 input channels for each output channel, so 10 channels make 2 outputs
         // and the last 2 channels go unread. N is 1, so the first 8 x 2 x 3 = 48 values are
         // exactly channels 0 to 7.
         Blob first(1, 8, 2, 3);
         first.v.assign(x[0].v.begin(), x[0].v.begin() + 48);
         return depthToSpaceRef(first, 2);
       })},
      {"reflection pad w 2 h 1", {in("x", 1, 2, 3, 4, 1)},
       layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad_w: 2 pad_h: 1 }"), {"y"},
       one([](const std::vector<Blob> &x) { return reflectPadRef(x[0], 2, 1); })},
      {"reflection pad exact fit", {in("x", 2, 1, 3, 5, 2)},
       layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad_w: 4 pad_h: 2 }"), {"y"},
       one([](const std::vector<Blob> &x) { return reflectPadRef(x[0], 4, 2); })},
      {"reflection pad 2", {in("x", 1, 1, 5, 5, 3)}, layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad: 2 }"),
       {"y"}, one([](const std::vector<Blob> &x) { return reflectPadRef(x[0], 2, 2); })},
      {"reshape 0 and -1", {in("x", 1, 3, 4, 5, 1)},
       layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: 0 dim: -1 } }"), {"y"},
       one([](const std::vector<Blob> &x) {
         // A reshape moves no values, so only the dims are replaced. The 0 keeps N at 1, the -1
         // takes the remaining 3 x 4 x 5 = 60, and axes left unnamed become 1.
         Blob out = x[0];
         out.d = {1, 60, 1, 1};
         return out;
       })},
      {"reshape the inner axes", {in("x", 2, 3, 4, 5, 2)},
       layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: 5 dim: 4 } axis: 2 num_axes: 2 }"),
       {"y"}, one([](const std::vector<Blob> &x) {
         // Axis 2 with two axes replaces just H and W, 4 x 5 by 5 x 4, and keeps N and C. The
         // values stay in their linear order, which is what separates this from a transpose.
         Blob out = x[0];
         out.d = {2, 3, 5, 4};
         return out;
       })},
      {"flatten defaults", {in("x", 2, 3, 4, 5, 1)}, layer("Flatten", {"x"}, {"y"}), {"y"},
       one([](const std::vector<Blob> &x) {
         // C, H and W fold into C as 3 x 4 x 5 = 60, with N kept apart.
         Blob out = x[0];
         out.d = {2, 60, 1, 1};
         return out;
       })},
      {"flatten from axis 2", {in("x", 2, 3, 4, 5, 2)}, layer("Flatten", {"x"}, {"y"}, "flatten_param { axis: 2 }"),
       {"y"}, one([](const std::vector<Blob> &x) {
         // Only H and W fold, 4 x 5 = 20, and the result sits in H with W left at 1.
         Blob out = x[0];
         out.d = {2, 3, 20, 1};
         return out;
       })},
      {"split three ways", {odd}, layer("Split", {"x"}, {"p", "q", "r"}), {"p", "q", "r"},
       [](const std::vector<Blob> &x) { return std::vector<Blob>{x[0], x[0], x[0]}; }},
  };
  return rows;
}

TEST(ShapeLayers, TopsMatchThePlainRearrangement) {
  for (const MoveCase &row : moveCases())
    for (bool mapPath : {false, true}) {
    // Axis 1 of Tile means C in the description but H in the map, so a single reference cannot
    // serve both paths.
    if (mapPath && !row.mapToo) continue;
    SCOPED_TRACE(std::string(row.label) + (mapPath ? " (map)" : " (description)"));
    // Each row and path gets a fresh network, so no shape or value carries over from the row
    // before.
    PathRun run(mapPath, inputsText(row.inputs) + row.layer);
    // An ASSERT here ends the whole test, so the rows after a failing one are not run; the trace
    // above names the row.
    ASSERT_EQ(run.load(), 0) << row.layer;
    std::vector<Blob> ins;
    for (const NetInput &i : row.inputs) {
      run.set(i);
      ins.push_back(blobOf(i));
    }
    ASSERT_EQ(run.forward(), 0);
    // Computed from the test's own copies of the inputs, so a layer that overwrote its bottom
    // could not alter the expectation.
    const std::vector<Blob> want = row.reference(ins);
    // Guards the index into want below when a row's reference and its list of tops disagree in
    // length.
    ASSERT_EQ(want.size(), row.tops.size());
    for (size_t t = 0; t < row.tops.size(); ++t) expectBlob(want[t], run.read(row.tops[t]), row.tops[t]);
  }
}

TEST(ShapeLayers, SubpixelDownThenUpIsNotTheIdentity) {
  // Down puts the sub-position in the channel's outer part, up reads it from the inner part.
  const NetInput x = in("x", 1, 2, 4, 4, 1);
  // The first layer turns 2 channels of 4 x 4 into 8 of 2 x 2, and the second turns those back
  // into 2 of 4 x 4. The shape therefore returns to its start and only the values can tell the two
  // apart.
  PathRun run(false, inputsText({x}) +
                         layer("SubpixelDown", {"x"}, {"m"}, "subpixel_down_param { downsample: 2 }") +
                         layer("SubpixelUp", {"m"}, {"y"}, "subpixel_up_param { upsample: 2 }"));
  ASSERT_EQ(run.load(), 0);
  run.set(x);
  ASSERT_EQ(run.forward(), 0);
  // The references compose in the same order as the layers. The first 2 x 2 block of output
  // channel 0 holds x's (0, 0) from channels 0 and 1, then x's (0, 1) from channels 0 and 1.
  const Blob want = depthToSpaceRef(spaceToDepthRef(blobOf(x), 2), 2);
  expectBlob(want, run.read("y"), "y");
  // Checks the reference itself: if its two halves undid each other, the comparison above would
  // pass without showing the difference in channel order.
  EXPECT_NE(want.v, blobOf(x).v);
}

TEST(ShapeLayers, ParameterOutputsItsStoredValues) {
  // Twelve values serve every row, because 3 x 4, 2 x 3 x 2 and 2 x 2 x 3 all hold twelve
  // elements.
  const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Row {
    const char *settings;
    // The expected top in N, C, H, W. A setting of m and n fills C and H and leaves W at 1, so m 3
    // and n 4 give 1 x 3 x 4 x 1.
    std::array<int64_t, 4> d;
  } rows[] = {{"parameter_param { m: 3 n: 4 }", {1, 3, 4, 1}},
              {"parameter_param { channel: 2 height: 3 width: 2 }", {1, 2, 3, 2}},
              {"parameter_param { batch: 2 m: 2 n: 3 }", {2, 2, 3, 1}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.settings);
    for (bool mapPath : {false, true}) {
      // PathRun hands its weights argument only to the map path. For the other path the values
      // have to travel inside the message, so they are added as a blob of layer "l" and the whole
      // message is printed back to text.
      caffe::NetParameter net = parseNet(layer("Parameter", {}, {"y"}, row.settings));
      addBlob(net, "l", values);
      std::string caffeText;
      google::protobuf::TextFormat::PrintToString(net, &caffeText);
      // The weight map is keyed by the layer's name; the description run is given it too but takes
      // its values from the text.
      PathRun run(mapPath, mapPath ? layer("Parameter", {}, {"y"}, row.settings) : caffeText,
                  {{"l", values}});
      ASSERT_EQ(run.load(), 0);
      ASSERT_EQ(run.forward(), 0);
      Blob want(row.d[0], row.d[1], row.d[2], row.d[3]);
      want.v = values;
      expectBlob(want, run.read("y"), mapPath ? "map" : "caffe");
    }
  }
}

TEST(ShapeLayers, UnpoolingSpreadsByEachRule) {
  // Two channels of 3 x 4 with unequal sides, so swapping H and W in an output size or position
  // shows.
  const NetInput x = in("x", 1, 2, 3, 4, 1);
  const Blob xb = blobOf(x);
  struct Row {
    const char *label;
    std::string settings;
    // Built on demand for its own row; the lambdas refer to x's blob, which has to stay alive
    // while the rows are used.
    std::function<Blob()> want;
  } rows[] = {
      {"max lands at twice the position", "unpooling_param { unpool: MAX kernel_size: 2 stride: 2 }",
       [&] {
         // The plane is (3 - 1) x 2 + 2 = 6 rows by (4 - 1) x 2 + 2 = 8 columns. Only even
         // positions are written; the rest keep the zero the blob starts with.
         Blob out(1, 2, 6, 8);
         forEach(xb.d, [&](const std::array<int64_t, 4> &i) { out.at(i[0], i[1], 2 * i[2], 2 * i[3]) = xb.at(i); });
         return out;
       }},
      {"average spreads a quarter over its window", "unpooling_param { unpool: AVE kernel_size: 2 stride: 2 }",
       [&] {
         // Kernel and stride are equal, so windows do not overlap and each output element has one
         // source, found by halving its row and column. Dividing by 4 shares the value over the 2
         // x 2 window.
         Blob out(1, 2, 6, 8);
         forEach(out.d, [&](const std::array<int64_t, 4> &i) { out.at(i) = xb.at(i[0], i[1], i[2] / 2, i[3] / 2) / 4; });
         return out;
       }},
      {"tile adds over overlapping clipped windows",
       "unpooling_param { unpool: TILE kernel_size: 3 stride: 2 pad: 1 }", [&] {
         // Padding takes one line off each side: (3 - 1) x 2 + 3 - 2 = 5 rows and (4 - 1) x 2 + 3
         // - 2 = 7 columns.
         Blob out(1, 2, 5, 7);
         forEach(xb.d, [&](const std::array<int64_t, 4> &i) {
           for (int64_t dy = -1; dy <= 1; ++dy)
             for (int64_t dx = -1; dx <= 1; ++dx) {
               // Padding 1 centres the window of input (r, c) on output (2r, 2c), reaching one
               // step each way. Odd rows and columns are shared between neighbours, so output (1,
               // 1) sums four inputs and has to be accumulated, not assigned.
               const int64_t y = 2 * i[2] + dy, q = 2 * i[3] + dx;
               // Windows of the border inputs stick out of the plane: row 0 with dy -1 gives -1,
               // which is dropped and not folded back.
               if (y >= 0 && y < 5 && q >= 0 && q < 7) out.at(i[0], i[1], y, q) += xb.at(i);
             }
         });
         return out;
       }},
      {"unpool_size sets the plane", "unpooling_param { unpool: MAX kernel_size: 2 stride: 2 unpool_size: 9 }",
       [&] {
         // The given size replaces the computed 6 x 8, but positions still follow the stride. The
         // last input lands at row 4, column 6, and everything beyond stays zero.
         Blob out(1, 2, 9, 9);
         forEach(xb.d, [&](const std::array<int64_t, 4> &i) { out.at(i[0], i[1], 2 * i[2], 2 * i[3]) = xb.at(i); });
         return out;
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run(false, inputsText({x}) + layer("Unpooling", {"x"}, {"y"}, row.settings));
    ASSERT_EQ(run.load(), 0);
    run.set(x);
    ASSERT_EQ(run.forward(), 0);
    const Blob want = row.want();
    const Blob got = run.read("y");
    ASSERT_EQ(want.d, got.d);
    // Nonzero expected values here are above 1000, where neighbouring floats lie more than 1e-5
    // apart, so for them the tolerance amounts to equality.
    for (size_t i = 0; i < want.v.size(); ++i) ASSERT_NEAR(want.v[i], got.v[i], 1e-5) << i;
  }
}

TEST(ShapeLayers, UnpoolingMaskPositionsOutsideThePlaneAreNotWritten) {
  // 1 x 1 x 2 x 2 values into a 4 x 4 plane by the mask; one index is one past the plane.
  NetInput x{"x", {1, 1, 2, 2}, {1, 2, 3, 4}};
  struct Row {
    const char *label;
    // Each entry is a linear index into the output plane, which is (2 - 1) x 2 + 2 = 4 on a side.
    // Index 5 is row 1, column 1; 15 is the last element and 16 the first one outside.
    std::vector<float> mask;
    int status;
  } rows[] = {{"inside, last index exact fit", {0, 5, 10, 15}, 0},
              {"one past the plane", {0, 5, 10, 16}, 7},
              {"negative", {-1, 5, 10, 15}, 7}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run(false, inputsText({x, {"m", {1, 1, 2, 2}, row.mask}}) +
                           layer("Unpooling", {"x", "m"}, {"y"},
                                 "unpooling_param { unpool: MAX kernel_size: 2 stride: 2 }"));
    // The load succeeds even for the bad masks, because their positions are input data and are
    // known only once forward runs.
    ASSERT_EQ(run.load(), 0);
    run.set(x);
    run.set({"m", {1, 1, 2, 2}, row.mask});
    // EXPECT and not ASSERT, since the plane is examined after a failed forward as well.
    EXPECT_EQ(run.forward(), row.status);
    const Blob got = run.read("y");
    std::vector<float> want(16, 0.0f);
    // A bad index costs only its own value. The other three must still be written and the
    // remaining elements must be zero, so the layer may neither stop at the bad entry nor clamp it
    // into the plane.
    for (size_t i = 0; i < 4; ++i)
      if (row.mask[i] >= 0 && row.mask[i] < 16) want[size_t(row.mask[i])] = x.values[i];
    EXPECT_EQ(got.v, want);
  }
}

TEST(ShapeLayers, ReverseOfMarkedSequences) {
  // Markers (., ., B 2, T 4): column 0 holds a run of 3 then an end, column 1 a run of 4.
  const NetInput marks{"s", {4, 2, 1, 1}, {-3, -4, 1, 1, 1, 1, 0, 1}};
  // N is the step and C the column, matching the markers, with three values for each pair so that
  // whole rows can be seen to move together.
  const NetInput data = in("x", 4, 2, 1, 3, 1);
  PathRun run(false, inputsText({marks, data}) + layer("Reverse", {"s", "x"}, {"y"}));
  ASSERT_EQ(run.load(), 0);
  run.set(marks);
  run.set(data);
  ASSERT_EQ(run.forward(), 0);
  const Blob x = blobOf(data), got = run.read("y");
  for (int64_t col = 0; col < 2; ++col) {
    const int64_t length = col == 0 ? 3 : 4;
    // In column 0 steps 0, 1 and 2 read steps 2, 1 and 0. Step 3 lies after that run's end and is
    // not compared.
    for (int64_t t = 0; t < length; ++t)
      for (int64_t w = 0; w < 3; ++w)
        EXPECT_EQ(got.at(t, col, 0, w), x.at(length - 1 - t, col, 0, w)) << col << " " << t;
  }
  // A run shorter than its marker says is malformed: reported, not passed on as a result.
  PathRun bad(false, inputsText({marks, data}) + layer("Reverse", {"s", "x"}, {"y"}));
  ASSERT_EQ(bad.load(), 0);
  // Column 0 now reads -3, 1, 0, 0: the marker promises three steps but the run ends after two.
  // Column 1 is unchanged.
  bad.set({"s", {4, 2, 1, 1}, {-3, -4, 1, 1, 0, 1, 0, 1}});
  bad.set(data);
  // The network loads as before; the mismatch lies in the values, so it appears as a status of
  // forward.
  EXPECT_EQ(bad.forward(), 255);
}

TEST(ShapeLayers, ViewsShareTheBottomsMemory) {
  struct Row {
    const char *label;
    std::string layer;
    std::vector<std::string> tops;
  } rows[] = {{"flatten", layer("Flatten", {"x"}, {"y"}), {"y"}},
              {"reshape", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: -1 } }"), {"y"}},
              {"split", layer("Split", {"x"}, {"p", "q", "r"}), {"p", "q", "r"}}};
  const NetInput x = in("x", 2, 3, 4, 5, 1);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    PathRun run(false, inputsText({x}) + row.layer);
    // Sharing is inspected straight after the load, so it has to be set up by then and not by the
    // first forward.
    ASSERT_EQ(run.load(), 0);
    NetTensor *bottom = run.net()->getTensor("x");
    for (const std::string &name : row.tops) {
      NetTensor *top = run.net()->getTensor(name);
      ASSERT_NE(top, nullptr);
      // Both the memory object and the address are compared, so a top that points into the same
      // memory at an offset would fail too.
      EXPECT_EQ(top->getMemory(), bottom->getMemory()) << name;
      EXPECT_EQ(top->getData(), bottom->getData()) << name;
      // A top marked as owner would release memory that still belongs to the bottom, and with
      // three split tops it would do so more than once.
      EXPECT_FALSE(top->getFlags() & MT_Owned) << name;
    }
    // What the bottom holds is what the tops read, before and without any run.
    run.set(x);
    for (const std::string &name : row.tops) EXPECT_EQ(run.read(name).v, x.values) << name;
    ASSERT_EQ(run.forward(), 0);
    // The forward must leave shared values as they are, since writing through one top would change
    // the bottom and its other views.
    for (const std::string &name : row.tops) EXPECT_EQ(run.read(name).v, x.values) << name;
  }
}

TEST(ShapeLayers, BothDescriptionPathsGiveTheSameNetwork) {
  const std::vector<NetInput> inputs = {in("a", 2, 3, 4, 6, 1), in("b", 2, 1, 4, 6, 2)};
  // Two branches leave c, which is 2 x 4 x 4 x 6 and is cut at W 2. The first goes from s0 2 x 4 x
  // 4 x 2 through padding to 2 x 4 x 6 x 4, down to 2 x 16 x 3 x 2, up to 2 x 4 x 6 x 4, and
  // through a transpose to 2 x 4 x 4 x 6 before flattening. The second takes s1 2 x 4 x 4 x 4
  // through a permute and an exchange to 4 x 2 x 4 x 4, then crops it to 4 x 2 x 3 x 2.
  const std::string text =
      inputsText(inputs) +
      "layer { name: \"cat\" type: \"Concat\" bottom: \"a\" bottom: \"b\" top: \"c\" concat_param { axis: 1 } } "
      "layer { name: \"cut\" type: \"Slice\" bottom: \"c\" top: \"s0\" top: \"s1\" slice_param { axis: 3 slice_point: 2 } } "
      "layer { name: \"per\" type: \"Permute\" bottom: \"s1\" top: \"p\" permute_param { order: 0 order: 2 order: 3 order: 1 } } "
      "layer { name: \"sh\" type: \"ChannelShuffle\" bottom: \"s0\" top: \"h\" channel_shuffle_param { group: 2 } } "
      "layer { name: \"pad\" type: \"ReflectionPad\" bottom: \"h\" top: \"r\" pad_param { pad: 1 } } "
      "layer { name: \"down\" type: \"SubpixelDown\" bottom: \"r\" top: \"d\" subpixel_down_param { downsample: 2 } } "
      "layer { name: \"ps\" type: \"PixelShuffle\" bottom: \"d\" top: \"u\" pixelshuffle_param { upscale_factor: 2 } } "
      "layer { name: \"tr\" type: \"Transpose\" bottom: \"u\" top: \"t\" transpose_param { dim: 0 dim: 1 dim: 3 dim: 2 } } "
      "layer { name: \"fl\" type: \"Flatten\" bottom: \"t\" top: \"f\" } "
      "layer { name: \"ex\" type: \"Exchange\" bottom: \"p\" top: \"e\" } "
      "layer { name: \"cr\" type: \"Crop\" bottom: \"e\" top: \"k\" crop_param { crop_w: 2 crop_h: 3 } } ";
  // The very same text feeds both loaders, so it may use only settings that the two read alike;
  // Tile's axis, for one, would not qualify.
  PathRun caffeRun(false, text), mapRun(true, text);
  ASSERT_EQ(caffeRun.load(), 0);
  ASSERT_EQ(mapRun.load(), 0);
  for (const NetInput &i : inputs) {
    caffeRun.set(i);
    mapRun.set(i);
  }
  ASSERT_EQ(caffeRun.forward(), 0);
  ASSERT_EQ(mapRun.forward(), 0);
  const std::vector<Blob> ins = {blobOf(inputs[0]), blobOf(inputs[1])};
  const Blob c = concatRef(ins, 1);
  const std::vector<Blob> s = sliceRef(c, 3, {2}, 2);
  // Read from the inside out, the calls follow the first branch from s0 to u: shuffle, pad by 1,
  // down by 2, up by 2.
  const Blob u = depthToSpaceRef(spaceToDepthRef(reflectPadRef(channelShuffleRef(s[0], 2), 1, 1), 2), 2);
  Blob f = permuteRef(u, {0, 1, 3, 2});
  // The right side is built from the old dims before the assignment, so 2 x 4 x 4 x 6 becomes 2 x
  // 96 x 1 x 1 with the values left in order.
  f.d = {f.d[0], f.d[1] * f.d[2] * f.d[3], 1, 1};
  // The inner permute is layer per, the outer one is the exchange with W moved outermost. cropRef
  // takes width before height, hence 2 and then 3.
  const Blob k = cropRef(permuteRef(permuteRef(s[1], {0, 2, 3, 1}), {3, 0, 1, 2}), 2, 3);
  // Only the two ends are compared, with the reference and not with each other, so both paths
  // going wrong in the same way would still fail.
  for (PathRun *run : {&caffeRun, &mapRun}) {
    expectBlob(f, run->read("f"), "f");
    expectBlob(k, run->read("k"), "k");
  }
}

// The settings where the two paths read apart: each path against its own expected top shape.
TEST(ShapeLayers, PerPathDefaults) {
  struct Row {
    const char *label;
    std::string layer;
    // Expected dims of y for an input of 2 x 3 x 4 x 5. Tiling axis 1 three times gives C 9 where
    // axes count from N, and H 12 where they count from W. Without unpool_size the plane is (4 -
    // 1) x 2 + 2 = 8 by (5 - 1) x 2 + 2 = 10.
    std::array<int64_t, 4> caffeTop, mapTop;  // N, C, H, W
  } rows[] = {
      {"tile axis: the description counts outer first, the map W first",
       layer("Tile", {"x"}, {"y"}, "tile_param { axis: 1 tiles: 3 }"), {2, 9, 4, 5}, {2, 3, 12, 5}},
      {"tile without settings repeats once", layer("Tile", {"x"}, {"y"}), {2, 3, 4, 5}, {2, 3, 4, 5}},
      {"slice without an axis cuts N on both", layer("Slice", {"x"}, {"y", "z"}), {1, 3, 4, 5}, {1, 3, 4, 5}},
      {"concat_dim counts outer first on both",
       layer("Concat", {"x", "x"}, {"y"}, "concat_param { concat_dim: 2 }"), {2, 3, 8, 5}, {2, 3, 8, 5}},
      {"unpooling: unpool_size is a description field only",
       layer("Unpooling", {"x"}, {"y"}, "unpooling_param { kernel_size: 2 stride: 2 unpool_size: 9 }"),
       {2, 3, 9, 9}, {2, 3, 8, 10}},
  };
  const NetInput x = in("x", 2, 3, 4, 5, 1);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (bool mapPath : {false, true}) {
      PathRun run(mapPath, inputsText({x}) + row.layer);
      ASSERT_EQ(run.load(), 0) << (mapPath ? "map" : "caffe");
      run.set(x);
      ASSERT_EQ(run.forward(), 0);
      // Only the shape of y is compared; for a layer with a second top, that top is not looked at.
      EXPECT_EQ(run.read("y").d, mapPath ? row.mapTop : row.caffeTop) << (mapPath ? "map" : "caffe");
    }
  }
}

// What each path stores from the settings, where the tops alone would not show it.
TEST(ShapeLayers, StoredSettingsOnBothPaths) {
  using Check = std::function<void(LayerParameter *, bool mapPath)>;
  struct Row {
    const char *label;
    std::string layer;
    // Told which path loaded the parameter, so one row can expect different stored values from the
    // same text.
    Check check;
    bool caffeToo = true;  // false for map texts the schema does not take
  };
  // Finds the concrete parameter type behind the base pointer. The second argument is a typed null
  // used only for deduction and is not dereferenced. It records failure with EXPECT because a
  // function returning a value cannot use ASSERT.
  auto as = [](LayerParameter *p, auto *type) {
    auto *q = dynamic_cast<std::remove_pointer_t<decltype(type)> *>(p);
    EXPECT_NE(q, nullptr);
    return q;
  };
  // Stored axes do not all count the same way. Concat keeps its axis counted from W, so C, which
  // is 1 in the text, is stored as 3 - 1 = 2, and -1 becomes 0. Slice's sliceAxis and the axes of
  // Reshape and Flatten count from N, so there C is 1 and W is 3.
  const Row rows[] = {
      {"concat -1 is W", layer("Concat", {"x"}, {"y"}, "concat_param { axis: -1 }"),
       [&](LayerParameter *p, bool) { EXPECT_EQ(as(p, (ConcatParameterBase *)nullptr)->axis, 0); }},
      {"concat_dim wins over axis", layer("Concat", {"x"}, {"y"}, "concat_param { concat_dim: 1 axis: 3 }"),
       [&](LayerParameter *p, bool) { EXPECT_EQ(as(p, (ConcatParameterBase *)nullptr)->axis, 2); }},
      {"concat default is C", layer("Concat", {"x"}, {"y"}),
       [&](LayerParameter *p, bool) { EXPECT_EQ(as(p, (ConcatParameterBase *)nullptr)->axis, 2); }},
      {"slice without an axis", layer("Slice", {"x"}, {"y"}),
       [&](LayerParameter *p, bool) {
         // With neither axis field set, both stored fields are 0, which is N and not C as for
         // Concat.
         auto *q = as(p, (SliceParameterBase *)nullptr);
         EXPECT_EQ(q->axis, 0);
         EXPECT_EQ(q->sliceAxis, 0);
       }},
      {"slice_dim 1 over axis 2 and the points", layer("Slice", {"x"}, {"y", "z"}, "slice_param { slice_dim: 1 axis: 2 slice_point: 2 }"),
       [&](LayerParameter *p, bool) {
         // Both fields are stored as given; sliceAxis holds the winner, slice_dim's 1, while axis
         // keeps the 2 that lost. The point is kept beside them.
         auto *q = as(p, (SliceParameterBase *)nullptr);
         EXPECT_EQ(q->axis, 2);
         EXPECT_EQ(q->sliceAxis, 1);
         EXPECT_EQ(q->points, std::vector<uint64_t>{2});
       }},
      {"slice -1 is W", layer("Slice", {"x"}, {"y"}, "slice_param { axis: -1 }"),
       [&](LayerParameter *p, bool) { EXPECT_EQ(as(p, (SliceParameterBase *)nullptr)->sliceAxis, 3); }},
      {"reshape axis -3 without num_axes", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: -1 } axis: -3 }"),
       [&](LayerParameter *p, bool) {
         // Counted from the end of four axes, -3 is 4 - 3 = 1. Without num_axes the span covers
         // the rest, axes 1 to 3, so the count is 3.
         auto *q = as(p, (ReshapeParameterBase *)nullptr);
         EXPECT_EQ(q->axis, 1);
         EXPECT_EQ(q->axisCount, 3);
       }},
      {"reshape num_axes and dims", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: 0 dim: 4 dim: 5 } axis: 1 num_axes: 3 }"),
       [&](LayerParameter *p, bool) {
         // The stored dims stay as written: the 0 is not replaced by C's 3 even though the load
         // has already shaped the top.
         auto *q = as(p, (ReshapeParameterBase *)nullptr);
         EXPECT_EQ(q->axisCount, 3);
         EXPECT_EQ(q->dims, (std::vector<int32_t>{0, 4, 5}));
       }},
      {"permute to N H W C", layer("Permute", {"x"}, {"y"}, "permute_param { order: 0 order: 2 order: 3 order: 1 }"),
       [&](LayerParameter *p, bool) {
         // The text lists output axes from N, while the stored order runs from W at both ends.
         // Reading 0, 2, 3, 1 backwards gives 1, 3, 2, 0, and taking each from 3 gives 2, 0, 1, 3.
         auto *q = as(p, (PermuteParameterBase *)nullptr);
         EXPECT_EQ(q->orderCount, 4u);
         EXPECT_EQ(std::vector<uint64_t>(q->order, q->order + 4), (std::vector<uint64_t>{2, 0, 1, 3}));
       }},
      {"transpose to N H W C", layer("Transpose", {"x"}, {"y"}, "transpose_param { dim: 0 dim: 2 dim: 3 dim: 1 }"),
       [&](LayerParameter *p, bool) {
         // Transpose stores the same W-first form as Permute, so equal settings in the two layers
         // give the same four numbers.
         auto *q = as(p, (TransposeParameterBase *)nullptr);
         EXPECT_EQ(std::vector<int32_t>(q->permutation, q->permutation + 4), (std::vector<int32_t>{2, 0, 1, 3}));
       }},
      {"transpose without dims", layer("Transpose", {"x"}, {"y"}),
       [&](LayerParameter *p, bool) {
         auto *q = as(p, (TransposeParameterBase *)nullptr);
         EXPECT_EQ(std::vector<int32_t>(q->permutation, q->permutation + 4), (std::vector<int32_t>{0, 1, 2, 3}));
       }},
      {"flatten defaults", layer("Flatten", {"x"}, {"y"}),
       [&](LayerParameter *p, bool) {
         // Both ends are inclusive and count from N: 1 to 3 covers C, H and W.
         auto *q = as(p, (FlattenParameterBase *)nullptr);
         EXPECT_EQ(q->axis, 1);
         EXPECT_EQ(q->endAxis, 3);
       }},
      {"channel shuffle default", layer("ChannelShuffle", {"x"}, {"y"}),
       [&](LayerParameter *p, bool) { EXPECT_EQ(as(p, (ChannelShuffleParameterBase *)nullptr)->group, 1u); }},
      {"unpooling pairs and singles", layer("Unpooling", {"x"}, {"y"}, "unpooling_param { unpool: AVE kernel_h: 3 kernel_w: 2 stride: 2 }"),
       [&](LayerParameter *p, bool) {
         // The kernel is given side by side as 3 and 2, the stride as a single number that fills
         // both directions. Padding not given is 0, and an output height not given is stored as
         // -1.
         auto *q = as(p, (UnpoolingParameterBase *)nullptr);
         EXPECT_EQ(q->method, UNPOOL_AVE);
         EXPECT_EQ(q->kernelH, 3);
         EXPECT_EQ(q->kernelW, 2);
         EXPECT_EQ(q->strideH, 2);
         EXPECT_EQ(q->strideW, 2);
         EXPECT_EQ(q->padH, 0);
         EXPECT_EQ(q->outputH, -1);
       }},
      {"reflection pad needs both of w and h", layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad_w: 1 }"),
       [&](LayerParameter *p, bool) {
         // A pad_w without pad_h is dropped altogether, so the layer loads with no padding and not
         // with padding on one axis.
         auto *q = as(p, (ReflectionPadParameterBase *)nullptr);
         EXPECT_EQ(q->padW, 0);
         EXPECT_EQ(q->padH, 0);
       }},
      {"subpixel up flags: lower-case uint8 only counts at the description's layer level",
       layer("SubpixelUp", {"u"}, {"y"}, "top_data_type: \"uint8\" subpixel_up_param { upsample: 2 }"),
       [&](LayerParameter *p, bool mapPath) {
         // The same lower-case text switches the flag on in the description and leaves it off in
         // the map, so a settings text cannot be moved between the paths unchanged.
         auto *q = as(p, (SubpixelUpParameterBase *)nullptr);
         EXPECT_EQ(q->uint8Output, mapPath ? 0 : 1);
         EXPECT_EQ(q->pytorchMode, mapPath ? 0 : 1);  // the map path keeps the flag without "mode"
         EXPECT_EQ(q->record->factor, 2u);
       }},
      {"subpixel up flags from the map's upper-case texts",
       layer("SubpixelUp", {"u"}, {"y"}, "top_data_type: \"UINT8\" subpixel_up_param { mode: true }"),
       [&](LayerParameter *p, bool mapPath) {
         // With upper-case UINT8 and an explicit mode, the map path sets both flags that the row
         // above finds at 0.
         auto *q = as(p, (SubpixelUpParameterBase *)nullptr);
         EXPECT_EQ(q->uint8Output, 1);
         EXPECT_EQ(q->pytorchMode, 1);
       },
       false},
  };
  // Both inputs are declared for every row, though each row reads one. u has 8 channels because
  // SubpixelUp by 2 needs a multiple of 4, which x's 3 channels are not.
  const std::string inputs = inputsText({in("x", 2, 3, 4, 5, 1), in("u", 1, 8, 2, 2, 2)});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (bool mapPath : {false, true}) {
      // This text would fail in the description loader before there was a parameter to look at.
      if (!mapPath && !row.caffeToo) continue;
      PathRun run(mapPath, inputs + row.layer);
      ASSERT_EQ(run.load(), 0) << (mapPath ? "map" : "caffe");
      LayerParameter *p = run.parameter("l");
      ASSERT_NE(p, nullptr);
      // Runs only on a loaded network, so the values seen are those left after shape inference,
      // not just after reading the text.
      row.check(p, mapPath);
    }
  }
}

// Settings and shapes a load refuses, with the status of the failed check (-1: refused at the
// network's reshape, after the model loaded).
TEST(ShapeLayers, RefusedSettingsFailTheLoad) {
  // Most rows step just over a limit of x. Padding must stay below the extent, so 5 on W 5 and 4
  // on H 4 fail. Two slice points make three pieces for two tops, a point at C 3 leaves the last
  // piece empty, and 3 channels do not divide by 2. A kernel of 1 with padding 3 leaves (4 - 1) +
  // 1 - 6 = -2 rows.
  struct Row {
    const char *label;
    std::string layer;
    // One status for both paths: even where they read an axis differently, the row must fail in
    // both with this same number.
    int status;
  } rows[] = {
      {"reshape 120 elements to 24", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: 2 dim: 3 dim: 4 } }"), 7},
      {"reshape one element short", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: 2 dim: 59 } }"), 7},
      {"reshape two -1 dims", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: -1 dim: -1 } }"), 7},
      {"reshape a dim below -1", layer("Reshape", {"x"}, {"y"}, "reshape_param { shape { dim: -2 dim: -60 } }"), 7},
      {"pixel shuffle factor 0", layer("PixelShuffle", {"x"}, {"y"}, "pixelshuffle_param { upscale_factor: 0 }"), 7},
      {"pixel shuffle factor past the channels", layer("PixelShuffle", {"x"}, {"y"}, "pixelshuffle_param { upscale_factor: 2 }"), 7},
      {"reflection pad w one past", layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad_w: 5 pad_h: 1 }"), 7},
      {"reflection pad h one past", layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad_w: 1 pad_h: 4 }"), 7},
      {"reflection pad negative", layer("ReflectionPad", {"x"}, {"y"}, "pad_param { pad: -1 }"), 7},
      {"crop of any type but centre", layer("Crop", {"x"}, {"y"}, "crop_param { type: RANDOM crop_w: 2 crop_h: 2 }"), 1},
      {"crop one past W", layer("Crop", {"x"}, {"y"}, "crop_param { crop_w: 6 crop_h: 2 }"), 7},
      {"slice two points two tops", layer("Slice", {"x"}, {"y", "z"}, "slice_param { axis: 1 slice_point: 1 slice_point: 2 }"), 7},
      {"slice not divisible", layer("Slice", {"x"}, {"y", "z"}, "slice_param { axis: 1 }"), 9},
      {"slice point at the extent", layer("Slice", {"x"}, {"y", "z"}, "slice_param { axis: 1 slice_point: 3 }"), 7},
      {"permute repeats an axis", layer("Permute", {"x"}, {"y"}, "permute_param { order: 0 order: 0 order: 1 order: 2 }"), 7},
      {"permute of five axes", layer("Permute", {"x"}, {"y"}, "permute_param { order: 0 order: 1 order: 2 order: 3 order: 4 }"), 7},
      {"transpose repeats an axis", layer("Transpose", {"x"}, {"y"}, "transpose_param { dim: 0 dim: 0 dim: 1 dim: 2 }"), 7},
      {"transpose axis past N C H W", layer("Transpose", {"x"}, {"y"}, "transpose_param { dim: 4 dim: 0 dim: 1 dim: 2 }"), 7},
      {"tile 0 times", layer("Tile", {"x"}, {"y"}, "tile_param { axis: 1 tiles: 0 }"), 7},
      {"tile axis past N", layer("Tile", {"x"}, {"y"}, "tile_param { axis: -1 tiles: 2 }"), 7},
      {"subpixel down of an odd width", layer("SubpixelDown", {"x"}, {"y"}, "subpixel_down_param { downsample: 2 }"), 7},
      {"subpixel factor 0", layer("SubpixelUp", {"x"}, {"y"}, "subpixel_up_param { upsample: 0 }"), 7},
      {"subpixel up of channels that do not split", layer("SubpixelUp", {"x"}, {"y"}, "subpixel_up_param { upsample: 2 }"), 7},
      {"concat of unequal planes", layer("Concat", {"x", "h"}, {"y"}, "concat_param { axis: 1 }"), 9},
      {"concat axis past N", layer("Concat", {"x", "x"}, {"y"}, "concat_param { axis: 5 }"), 7},
      {"channel shuffle that does not split", layer("ChannelShuffle", {"x"}, {"y"}, "channel_shuffle_param { group: 2 }"), 7},
      {"flatten ending before it starts", layer("Flatten", {"x"}, {"y"}, "flatten_param { axis: 2 end_axis: 1 }"), 7},
      {"unpooling mask smaller than the input", layer("Unpooling", {"x", "h"}, {"y"}, "unpooling_param { kernel_size: 2 stride: 2 }"), 7},
      {"unpooling plane of no rows", layer("Unpooling", {"x"}, {"y"}, "unpooling_param { kernel_size: 1 stride: 1 pad: 3 }"), 7},
      {"parameter shape below 1", layer("Parameter", {}, {"y"}, "parameter_param { m: 0 n: 2 }"), 7},
      {"concat without a bottom", layer("Concat", {}, {"y"}), 7},
      {"crop onto its bottom", layer("Crop", {"x"}, {"x"}, "crop_param { crop_w: 2 crop_h: 2 }"), 7},
  };
  // x: N 2, C 3, H 4, W 5 (120 elements); h: a smaller plane.
  const std::string inputs = inputsText({in("x", 2, 3, 4, 5, 1), in("h", 2, 3, 2, 5, 2)});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (bool mapPath : {false, true}) {
      // The constructor catches check_error and keeps its status, so a refused load ends here as a
      // number and the remaining rows still run.
      PathRun run(mapPath, inputs + row.layer);
      EXPECT_EQ(run.load(), row.status) << (mapPath ? "map" : "caffe");
    }
  }
}

TEST(ShapeLayers, MessagesThatLetTheLoadGoOn) {
  const std::string inputs = inputsText({in("x", 2, 3, 4, 5, 1)});
  // Only the constructor runs between starting and ending the capture. Captures cannot be nested,
  // so each one is read back before the next begins.
  testing::internal::CaptureStderr();
  // Axis 5 converted to counting from W is 3 - 5 = -2, the number the message shows. The status is
  // not checked here; the same setting ends a load with 7 in the refused settings.
  PathRun concat(false, inputs + layer("Concat", {"x", "x"}, {"y"}, "concat_param { axis: 5 }"));
  const std::string concatLog = testing::internal::GetCapturedStderr();
  // Searched for and not compared whole, so other lines written during the load do not matter.
  EXPECT_NE(concatLog.find(logText("yewwrapper_m/src/yewwrapper/parameters/concat_base_param", 29,
                                   "Concat: Invalid concat dim -2. Layer info: Concat l\n")),
            std::string::npos)
      << concatLog;

  testing::internal::CaptureStderr();
  // Tile converts in the same way: 3 - 4 = -1, so the message shows the converted axis and not the
  // 4 of the text.
  PathRun tile(false, inputs + layer("Tile", {"x"}, {"y"}, "tile_param { axis: 4 tiles: 2 }"));
  const std::string tileLog = testing::internal::GetCapturedStderr();
  EXPECT_NE(tileLog.find(logText("yewwrapper_m/src/yewwrapper/parameters/tile_base_param", 35,
                                 "Invalid axis: -1\n")),
            std::string::npos)
      << tileLog;

  // A Parameter of [m, n] and [channel, height, width] at once keeps its top's shape; with a
  // bottom, that is the bottom's.
  testing::internal::CaptureStderr();
  // The settings fill both forms at once, so neither shape is chosen; only the message is checked
  // here, not the shape of y.
  PathRun both(false, inputs + layer("Parameter", {"x"}, {"y"},
                                     "parameter_param { m: 2 n: 2 channel: 1 height: 1 width: 1 }"));
  const std::string bothLog = testing::internal::GetCapturedStderr();
  EXPECT_NE(bothLog.find(logText("yewwrapper_m/src/yewwrapper/parameters/parameter_base_param", 40,
                                 "Parameter: the parameter_param should be [m, n] or [channel, "
                                 "height, width], and batch is optional.\n")),
            std::string::npos)
      << bothLog;
}

TEST(ShapeLayers, SliceWhoseTopIsItsBottomIsReported) {
  testing::internal::CaptureStderr();
  // x is both the bottom and the first top. The point itself is valid, cutting 6 channels into 2
  // and 4, so the shared name is the only thing to report.
  PathRun run(false, inputsText({in("x", 1, 6, 2, 3, 1)}) +
                         layer("Slice", {"x"}, {"x", "z"}, "slice_param { axis: 1 slice_point: 2 }"));
  const std::string log = testing::internal::GetCapturedStderr();
  // The message ends with the name of the shared tensor. Whether the load succeeds is left open
  // here.
  EXPECT_NE(log.find(logText("yewwrapper_m/src/yewwrapper/parameters/slice_base_param", 41,
                             "Slice does not support in-place operation. x\n")),
            std::string::npos)
      << log;
}

}  // namespace
