// Tensors: descriptor shapes and storage sizes, quantisation parameters, float transfers against
// numpy, reorders, the refusals for caller-owned memory and memory ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "test_fixtures.h"
#include "tensor.h"
#include "x86_arm/cpumemory.h"

namespace {

using namespace hpc::yewwrapper;
using yewwrapper_test::bitsFloat;
using yewwrapper_test::floatBits;
using yewwrapper_test::readFixture;
using yewwrapper_test::readFixtureArray;

// Messages are compared whole. Each expected text goes on from this prefix with a number and a
// bracket, so the reported number is checked as well.
const std::string kPrefix = "[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.][" \
                            "yewwrapper_m/src/yewwrapper/tensor:";

// A host memory object that reports its destruction.
class TrackedMemory : public CPUMemory {
 public:
  explicit TrackedMemory(bool *destroyed) : destroyed_(destroyed) {}
  ~TrackedMemory() override { *destroyed_ = true; }

 private:
  // Written only by the destructor, so the bool has to live at least until the object is deleted.
  bool *destroyed_;
};

// Owns its memory object, allocated for the current shape.
void giveMemory(Tensor &t) {
  // Shape and layout have to be set before this call, since allocate takes its size from the
  // storage size at that moment.
  t.setMemory(new CPUMemory, MT_Owned);
  t.allocate();
}

struct ShapeRow {
  int ndims;
  // Innermost dim first (W, H, C, N for four). Entries past ndims are 0 in the table, while the
  // tensor has to report 1 for them.
  int64_t dims[6];
  int32_t type;
  // Counted in elements. Past ndims the last stride repeats instead of growing to the full
  // product: 5 x 3 expects 1, 5, 5 and not 1, 5, 15.
  int64_t strides[6];
  int64_t byteSize;
  // In bytes, with the channels rounded up to a multiple of four: dims 3, 2, 5, 2 of one byte each
  // take 2 x 8 x 2 x 3 = 96, against a byte size of 60.
  uint64_t blockedStorage;
};

TEST(TensorShape, DescriptorAndStorageSizesForOneToSixDims) {
  const ShapeRow rows[] = {
      {1, {7}, ELEM_FLOAT32, {1, 1, 1, 1, 1, 1}, 28, 4 * 4 * 7},
      {2, {5, 3}, ELEM_UINT8, {1, 5, 5, 5, 5, 5}, 15, 4 * 3 * 5},
      {3, {4, 2, 3}, ELEM_FLOAT16, {1, 4, 8, 8, 8, 8}, 48, 2 * 4 * 2 * 4},
      {4, {3, 2, 5, 2}, ELEM_UINT8, {1, 3, 6, 30, 30, 30}, 60, 2 * 8 * 2 * 3},
      // Dims past the fourth are outer to N: they count as further images.
      {5, {2, 2, 3, 2, 3}, ELEM_FLOAT32, {1, 2, 4, 12, 24, 24}, 288, 4 * 6 * 4 * 2 * 2},
      {6, {2, 1, 9, 1, 2, 2}, ELEM_UINT8, {1, 2, 2, 18, 18, 36}, 72, 4 * 12 * 1 * 2},
  };
  for (const ShapeRow &r : rows) {
    SCOPED_TRACE("dims " + std::to_string(r.ndims));
    Tensor t;
    int status;
    switch (r.ndims) {
      case 1: status = t.setShape1d(r.type, r.dims[0]); break;
      case 2: status = t.setShape2d(r.type, r.dims[0], r.dims[1]); break;
      case 3: status = t.setShape3d(r.type, r.dims[0], r.dims[1], r.dims[2]); break;
      case 4: status = t.setShape4d(r.type, r.dims[0], r.dims[1], r.dims[2], r.dims[3]); break;
      // Five and six dims go through a bare descriptor whose shape the tensor then copies, so the
      // status checked below is the descriptor function's.
      default: {
        yew_x86_tensor_desc d{};
        status = yew_x86_tensor_desc_set_nd(r.type, r.ndims, r.dims, &d);
        t.copyShapeFrom(d);
      }
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(t.ndims, r.ndims);
    EXPECT_EQ(t.format, 2);
    EXPECT_EQ(t.getDataType(), r.type);
    int64_t count = 1;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(t.dims[i], i < r.ndims ? r.dims[i] : 1) << i;
      EXPECT_EQ(t.strides[i], r.strides[i]) << i;
      if (i < r.ndims) count *= r.dims[i];
    }
    EXPECT_EQ(t.getCount(), count);
    EXPECT_EQ(t.getByteSize(), r.byteSize);
    EXPECT_EQ(t.getStorageSize(), static_cast<uint64_t>(r.byteSize));
    // Only the layout changes after the shape was set, so getStorageSize has to follow the current
    // layout at each call.
    t.layout = CHANNEL_BLOCKED4;
    EXPECT_EQ(t.getStorageSize(), r.blockedStorage);
  }
}

TEST(TensorShape, BlockedStorageRoundsChannelsUpToFour) {
  for (int c = 1; c <= 9; ++c) {
    for (int32_t type : {ELEM_UINT8, ELEM_FLOAT16, ELEM_FLOAT32}) {
      Tensor t;
      ASSERT_EQ(t.setShape4d(type, 3, 2, c, 2), 0);
      const uint64_t elem = yew_x86_datatype_size(type);
      EXPECT_EQ(t.getStorageSize(), elem * 2 * c * 2 * 3) << c;
      t.layout = CHANNEL_BLOCKED4;
      // For c = 5, (5 + 3) / 4 * 4 = 8, so a one-byte type needs 96 bytes where the plain layout
      // took 60; c = 4 stays at 4 and needs no padding.
      EXPECT_EQ(t.getStorageSize(), elem * 2 * ((c + 3) / 4 * 4) * 2 * 3) << c;
      // The byte size leaves the padding out in both layouts, so it is too small to allocate a
      // blocked tensor by unless c is a multiple of four.
      EXPECT_EQ(t.getByteSize(), static_cast<int64_t>(elem) * 2 * c * 2 * 3) << c;
    }
  }
}

TEST(TensorShape, RefusedShapesLeaveTheDescriptorAlone) {
  struct Row {
    const char *what;
    int64_t d0, d1;
    int status;
  };
  // (2^61 - 1) x 4 = 2^63 - 4 still fits, while one more element would make 2^63.
  const int64_t fit = (int64_t{1} << 61) - 1;  // four bytes each: the largest that fits int64
  // The count row already reaches 2^63 elements before any byte size is formed. The pair -2 x -2
  // has the harmless-looking product 4, so a check of the product alone would let it through; each
  // dim's sign matters.
  const Row rows[] = {
      {"exact fit", fit, 1, 0},
      {"one past", fit + 1, 1, 7},
      {"count overflows", int64_t{1} << 32, int64_t{1} << 31, 7},
      {"zero dim", 0, 4, 7},
      {"zero inner dim", 4, 0, 7},
      {"negative dim", -3, 4, 7},
      {"negative pair", -2, -2, 7},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Tensor t;
    // A valid shape comes first, so that a refused one has something to damage.
    ASSERT_EQ(t.setShape4d(ELEM_FLOAT32, 2, 3, 4, 5), 0);
    Tensor before(t);
    EXPECT_EQ(t.setShape2d(ELEM_FLOAT32, r.d0, r.d1), r.status);
    if (r.status == 0) {
      EXPECT_EQ(t.getByteSize(), fit * 4);
      continue;
    }
    // Compared through the base type, so that just the descriptor's bytes count: a refusal may not
    // leave even one dim or stride half written.
    EXPECT_EQ(memcmp(static_cast<yew_x86_tensor_desc *>(&t),
                     static_cast<yew_x86_tensor_desc *>(&before), sizeof(yew_x86_tensor_desc)),
              0);
  }
  Tensor t;
  // On a fresh tensor a refusal must leave ndims at 0, and the same tensor must still accept a
  // valid shape afterwards.
  EXPECT_EQ(t.reshapeDims(Dims4{1, 1, 0, 1}), 7);
  EXPECT_EQ(t.ndims, 0);
  EXPECT_EQ(t.reshapeDims(Dims4{4, 3, 2, 1}), 0);
  EXPECT_EQ(t.getCount(), 24);
}

TEST(TensorShape, ReshapeKeepsTypeOrderAndQuantisation) {
  Tensor t;
  ASSERT_EQ(t.setShape4d(ELEM_UINT8, 4, 4, 3, 1), 0);
  t.layout = CHANNEL_BLOCKED4;
  // A consistent set: zero sits at level 4, so min = -4 x 0.25 = -1 and max = (255 - 4) x 0.25 =
  // 62.75.
  t.setQuantParams(0.25f, -1.0f, 62.75f, 4);
  // Set by hand because setQuantParams takes just the four values; a reshape has to keep this one
  // too.
  t.quant.reserved[1] = 77;
  ASSERT_EQ(t.reshape4d(2, 2, 5, 3), 0);
  EXPECT_EQ(t.getDataType(), ELEM_UINT8);
  EXPECT_EQ(t.getDataOrder(), CHANNEL_BLOCKED4);
  EXPECT_EQ(t.quant.scale, 0.25f);
  EXPECT_EQ(t.quant.min, -1.0f);
  EXPECT_EQ(t.quant.max, 62.75f);
  EXPECT_EQ(t.quant.zero_point, 4);
  EXPECT_EQ(t.quant.reserved[1], 77);
  EXPECT_EQ(t.dims[2], 5);
  ASSERT_EQ(t.reshape1d(9), 0);
  EXPECT_EQ(t.getDataType(), ELEM_UINT8);
}

TEST(TensorShape, CopyShapeFromKeepsOwnQuantisationAndCarriesTheRest) {
  bool destroyed = false;  // outlives dst, whose memory object sets it when destroyed
  Tensor src;
  ASSERT_EQ(src.setShape3d(ELEM_FLOAT16, 5, 6, 7), 0);
  src.layout = CHANNEL_BLOCKED4;
  // All four differ from the values given to dst, so a parameter copied along by mistake would
  // show.
  src.setQuantParams(2.0f, 3.0f, 4.0f, 5);
  src.quant.reserved[0] = 1234;
  Tensor dst;
  dst.setQuantParams(0.5f, -8.0f, 119.5f, 16);
  dst.setMemory(new TrackedMemory(&destroyed), MT_Owned);
  dst.copyShapeFrom(src);
  EXPECT_EQ(dst.getDataType(), ELEM_FLOAT16);
  EXPECT_EQ(dst.getDataOrder(), CHANNEL_BLOCKED4);
  EXPECT_EQ(dst.dims[2], 7);
  EXPECT_EQ(dst.getByteSize(), src.getByteSize());
  EXPECT_EQ(dst.quant.scale, 0.5f);
  EXPECT_EQ(dst.quant.min, -8.0f);
  EXPECT_EQ(dst.quant.max, 119.5f);
  EXPECT_EQ(dst.quant.zero_point, 16);
  EXPECT_EQ(dst.quant.reserved[0], 1234);  // the further parameters travel with the shape
  // The shape copy leaves the memory object and its ownership with dst. It does not allocate
  // either, so a caller that changes the shape this way has to call allocate itself.
  EXPECT_EQ(dst.getFlags(), uint32_t{MT_Owned});
  EXPECT_NE(dst.getMemory(), nullptr);

  // Source and target are one object here, so copyShapeFrom may not overwrite anything that it
  // still has to read.
  Tensor self(src);
  self.setQuantParams(9.0f, 9.0f, 9.0f, 9);
  self.copyShapeFrom(self);
  EXPECT_EQ(self.quant.scale, 9.0f);
  EXPECT_EQ(self.dims[0], 5);
  // dst is still alive at this point, so a true value would mean that the shape copy had released
  // its memory object.
  EXPECT_FALSE(destroyed);
}

TEST(TensorShape, CopiesNeverShareMemory) {
  Tensor t;
  // Handed to operator entry points as a descriptor: it sits at the tensor's address.
  EXPECT_EQ(static_cast<void *>(static_cast<yew_x86_tensor_desc *>(&t)),
            static_cast<void *>(&t));
  ASSERT_EQ(t.setShape1d(ELEM_FLOAT32, 8), 0);
  giveMemory(t);
  // The copy takes the shape but neither the memory pointer nor the flags. With both, its
  // destructor would free an object that t still owns.
  Tensor copy(t);
  EXPECT_EQ(copy.memory, nullptr);
  EXPECT_EQ(copy.getFlags(), 0u);
  EXPECT_EQ(copy.getCount(), 8);
  // A named tensor made from a plain one starts unattached, with no owner to notify and no
  // consumers.
  NetTensor named(t, "blob");
  EXPECT_EQ(named.name, "blob");
  EXPECT_EQ(named.memory, nullptr);
  EXPECT_EQ(named.owner, nullptr);
  EXPECT_TRUE(named.consumers.empty());
}

struct QuantRow {
  const char *what;
  float min, max;
  bool adjust;
  // Held as bits, so that a difference in the last place of a float fails the row.
  uint32_t scale, qmin, qmax;  // float bits
  uint8_t zeroPoint;
};

TEST(TensorQuant, SetQuantRangeWithAndWithoutNudging) {
  // With adjusting on, the scale is changed so that 0.0 falls exactly on a level. For -0.3 to 1,
  // zero would lie at 0.3 x 255 / 1.3 = 58.8; level 59 is taken, the scale becomes 1/196 and min
  // moves to -59/196, about -0.301. Empty and inverted ranges still get a small positive scale,
  // with min and max 0. Without adjusting, the ends stay as given and the zero point is merely
  // rounded: -3 to 5 gives 95.6, so 96.
  const QuantRow rows[] = {
      // z = 127.5: the min end stays, the width becomes 255/127.
      {"symmetric, nudged up", -1.0f, 1.0f, true, 0x3c010204, 0xbf800000, 0x3f810204, 127},
      {"positive range widened to 0", 2.0f, 5.0f, true, 0x3ca0a0a1, 0x00000000, 0x40a00000, 0},
      {"empty range", 0.0f, 0.0f, true, 0x34d289a1, 0x00000000, 0x00000000, 0},
      {"inverted range", 3.0f, -2.0f, true, 0x34d289a1, 0x00000000, 0x00000000, 0},
      // (h - 1) x min < h x max: the max end stays and min moves.
      {"max end kept", -0.3f, 1.0f, true, 0x3ba72f05, 0xbe9a1f59, 0x3f800000, 59},
      // g = 254 > 253: the min end stays.
      {"zero near the top", -1.0f, 0.001f, true, 0x3b810204, 0xbf800000, 0x3b810200, 254},
      {"zero on a level", -1.0f, 254.0f, true, 0x3f800000, 0xbf800000, 0x437e0000, 1},
      {"plain symmetric", -1.0f, 1.0f, false, 0x3c008081, 0xbf800000, 0x3f800000, 127},
      {"plain", -3.0f, 5.0f, false, 0x3d008081, 0xc0400000, 0x40a00000, 96},
      // -85 and 510: only the low 8 bits of the rounded zero point are kept.
      {"plain above zero", 0.5f, 2.0f, false, 0x3bc0c0c1, 0x3f000000, 0x40000000, 171},
      {"plain below zero", -200.0f, -100.0f, false, 0x3ec8c8c9, 0xc3480000, 0xc2c80000, 254},
  };
  for (const QuantRow &r : rows) {
    SCOPED_TRACE(r.what);
    Tensor t;
    t.setQuantRange(r.min, r.max, r.adjust);
    EXPECT_EQ(floatBits(t.quant.scale), r.scale) << t.quant.scale;
    EXPECT_EQ(floatBits(t.quant.min), r.qmin) << t.quant.min;
    EXPECT_EQ(floatBits(t.quant.max), r.qmax) << t.quant.max;
    EXPECT_EQ(t.quant.zero_point, r.zeroPoint);
  }
}

TEST(TensorQuant, SetQuantScaleAndParams) {
  Tensor t;
  // The range follows from scale and zero point: min = -10 x 0.5 = -5 and max = (255 - 10) x 0.5 =
  // 122.5.
  t.setQuantScale(0.5f, 10);
  EXPECT_EQ(t.quant.scale, 0.5f);
  EXPECT_EQ(t.quant.min, -5.0f);
  EXPECT_EQ(t.quant.max, 122.5f);
  EXPECT_EQ(t.quant.zero_point, 10);
  t.setQuantParams(0.1f, 7.0f, -7.0f, 200);  // stored as given, even when inconsistent
  EXPECT_EQ(t.quant.scale, 0.1f);
  EXPECT_EQ(t.quant.min, 7.0f);
  EXPECT_EQ(t.quant.max, -7.0f);
  EXPECT_EQ(t.quant.zero_point, 200);
}

// numpy's conversions of a few thousand floats (edges, NaN and infinities included).
TEST(TensorConvert, Float16MatchesNumpyBitForBit) {
  const std::vector<float> in = readFixtureArray<float>("inputs.f32");
  const std::vector<uint16_t> halves = readFixtureArray<uint16_t>("f16.u16");
  const std::vector<float> back = readFixtureArray<float>("f16back.f32");
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(halves.size(), in.size());
  Tensor t;
  ASSERT_EQ(t.setShape1d(ELEM_FLOAT16, static_cast<int64_t>(in.size())), 0);
  giveMemory(t);
  t.setFloatMemoryData(in.data());
  std::vector<uint16_t> stored(in.size());
  // The raw halves are fetched as well, so that writing and reading back are checked separately
  // and two errors cannot cancel out.
  t.getMemoryData(stored.data());
  // One slot more than the tensor holds: its -7 must survive, which shows that the read stops at
  // the element count.
  std::vector<float> out(in.size() + 1, -7.0f);
  t.getFloatMemoryData(out.data());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(stored[i], halves[i]) << i << " " << in[i];
    // Compared as bits because NaN is unequal to itself and -0 equals 0 as floats.
    ASSERT_EQ(floatBits(out[i]), floatBits(back[i])) << i;
  }
  EXPECT_EQ(out.back(), -7.0f);
  // Orders are ignored for half and single precision.
  t.layout = CHANNEL_BLOCKED4;
  // Room for the unpadded count is enough, although both the tensor's layout and the order asked
  // for are blocked now.
  std::vector<float> again(in.size());
  t.getFloatMemoryData(again.data(), CHANNEL_BLOCKED4);
  EXPECT_EQ(memcmp(again.data(), out.data(), in.size() * 4), 0);
}

TEST(TensorConvert, Uint8MatchesNumpyForEachScaleAndMin) {
  const std::vector<float> in = readFixtureArray<float>("inputs.f32");
  const std::string cases = readFixture("quant.txt");
  ASSERT_FALSE(in.empty());
  ASSERT_FALSE(cases.empty());
  size_t k = 0;
  // Each line holds the scale as eight hex digits, one separator and min as eight more. The line's
  // index k also names the two files with the expected results.
  for (size_t pos = 0; pos < cases.size(); ++k) {
    const size_t eol = cases.find('\n', pos);
    const std::string line = cases.substr(pos, eol - pos);
    // A last line without a newline makes find return npos; substr then takes the rest, and moving
    // pos to the size ends the loop.
    pos = eol == std::string::npos ? cases.size() : eol + 1;
    const float scale = bitsFloat(std::stoul(line.substr(0, 8), nullptr, 16));
    const float min = bitsFloat(std::stoul(line.substr(9, 8), nullptr, 16));
    SCOPED_TRACE("case " + std::to_string(k));
    const std::vector<uint8_t> levels =
        readFixtureArray<uint8_t>("u8_" + std::to_string(k) + ".levels");
    const std::vector<float> floats =
        readFixtureArray<float>("u8_" + std::to_string(k) + ".floats");
    ASSERT_EQ(levels.size(), in.size());
    Tensor t;
    ASSERT_EQ(t.setShape1d(ELEM_UINT8, static_cast<int64_t>(in.size())), 0);
    // The case gives scale and min alone. max is set 255 steps above min, and the zero point is
    // passed as 0 whatever min is.
    t.setQuantParams(scale, min, min + 255 * scale, 0);
    giveMemory(t);
    t.setFloatMemoryData(in.data());
    std::vector<uint8_t> stored(in.size());
    t.getMemoryData(stored.data());
    std::vector<float> out(in.size());
    t.getFloatMemoryData(out.data());
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(stored[i], levels[i]) << i << " " << in[i];
      ASSERT_EQ(floatBits(out[i]), floatBits(floats[i])) << i;
    }
  }
  // Without this, a shortened case file would pass with fewer cases.
  EXPECT_EQ(k, 4u);
}

TEST(TensorConvert, Float32IsAPlainCopyAndOtherTypesDoNothing) {
  Tensor t;
  ASSERT_EQ(t.setShape2d(ELEM_FLOAT32, 3, 2), 0);
  giveMemory(t);
  const float in[6] = {1.5f, -0.0f, 3e38f, -1e-40f, 2.0f, 7.25f};
  t.setFloatMemoryData(in);
  float out[6] = {};
  t.getFloatMemoryData(out, 7);  // an unknown order is ignored for FLOAT32
  // Bytes are compared, so the sign of -0 and the subnormal -1e-40 have to come through untouched.
  EXPECT_EQ(memcmp(in, out, sizeof in), 0);

  Tensor ints;
  ASSERT_EQ(ints.setShape1d(31, 4), 0);
  giveMemory(ints);
  const int32_t pattern[4] = {1, 2, 3, 4};
  ints.setMemoryData(pattern);
  const float f[4] = {9, 9, 9, 9};
  // For a type that the float transfers do not handle, both directions must do nothing: the stored
  // pattern stays 1 to 4, and the -1 values in back are not overwritten.
  ints.setFloatMemoryData(f);
  float back[4] = {-1, -1, -1, -1};
  ints.getFloatMemoryData(back);
  int32_t raw[4];
  ints.getMemoryData(raw);
  EXPECT_EQ(memcmp(raw, pattern, sizeof raw), 0);
  EXPECT_EQ(back[0], -1.0f);
}

// Plain index ((n C + c) H + h) W + w; blocked (((n ceil(C/4) + c/4) H + h) W + w) 4 + c%4.
size_t plainIndex(int64_t n, int64_t c, int64_t h, int64_t w, int64_t C, int64_t H, int64_t W) {
  return static_cast<size_t>(((n * C + c) * H + h) * W + w);
}
size_t blockedIndex(int64_t n, int64_t c, int64_t h, int64_t w, int64_t C, int64_t H,
                    int64_t W) {
  // A partly filled last group still takes a whole group. With C = 5, H = 2, W = 3 there are two
  // groups, and n 0, c 4, h 1, w 2 lands in group 1, lane 0: (((0 + 1) x 2 + 1) x 3 + 2) x 4 + 0 =
  // 44.
  const int64_t groups = (C + 3) / 4;
  return static_cast<size_t>((((n * groups + c / 4) * H + h) * W + w) * 4 + c % 4);
}

TEST(TensorReorder, Uint8BlockedRoundTripsForChannelsOneToNine) {
  const int64_t N = 2, H = 2, W = 3;
  // One to nine channels cover a last group with one, two, three and four channels in use, and one
  // to three groups.
  for (int64_t C = 1; C <= 9; ++C) {
    SCOPED_TRACE("C " + std::to_string(C));
    const int64_t groups = (C + 3) / 4;
    Tensor t;
    ASSERT_EQ(t.setShape4d(ELEM_UINT8, W, H, C, N), 0);
    t.layout = CHANNEL_BLOCKED4;
    t.setQuantScale(1.0f, 200);  // level q stands for q - 200; padding gets 200
    giveMemory(t);
    ASSERT_EQ(t.memory->getSize(), static_cast<uint64_t>(N * groups * 4 * H * W));
    // Plain floats whose levels are distinct: level = 1 + plain index.
    const size_t count = static_cast<size_t>(N * C * H * W);
    std::vector<float> plain(count);
    // At most 2 x 9 x 2 x 3 = 108 values occur, so the levels run from 1 to 108 without a repeat
    // and none can be mistaken for the padding's 200.
    for (size_t i = 0; i < count; ++i) plain[i] = static_cast<float>(i % 250) + 1 - 200;
    t.setFloatMemoryData(plain.data());

    // 0xAB is 171, neither a data level nor the padding level, so a byte that getMemoryData failed
    // to write would show.
    std::vector<uint8_t> stored(static_cast<size_t>(N * groups * 4 * H * W), 0xAB);
    t.getMemoryData(stored.data());
    std::vector<float> blockedFloats(stored.size());
    // c runs over the padding channels too. plainIndex is taken only for c < C; the other lanes
    // must hold 200, the level of 0.0. The loop also builds blockedFloats, the expected blocked
    // result for the reads further down.
    for (int64_t n = 0; n < N; ++n)
      for (int64_t c = 0; c < groups * 4; ++c)
        for (int64_t h = 0; h < H; ++h)
          for (int64_t w = 0; w < W; ++w) {
            const size_t b = blockedIndex(n, c, h, w, C, H, W);
            const uint8_t want =
                c < C ? static_cast<uint8_t>(plainIndex(n, c, h, w, C, H, W) % 250 + 1) : 200;
            ASSERT_EQ(stored[b], want) << n << " " << c << " " << h << " " << w;
            blockedFloats[b] = static_cast<float>(want) - 200;
          }

    // -1000 lies outside the stored values, which run from -199 to 0, so an unwritten element is
    // seen.
    std::vector<float> back(count, -1000);
    // Without an order argument the floats come out plain, although the tensor is blocked.
    t.getFloatMemoryData(back.data());
    EXPECT_EQ(back, plain);
    std::vector<float> backBlocked(stored.size(), -1000);
    t.getFloatMemoryData(backBlocked.data(), CHANNEL_BLOCKED4);
    EXPECT_EQ(backBlocked, blockedFloats);
    std::vector<float> backPlain(count, -1000);
    t.getFloatMemoryData(backPlain.data(), PLAIN);
    EXPECT_EQ(backPlain, plain);

    // Blocked floats into the blocked tensor: copied as they are.
    t.zeroMemory();
    t.setFloatMemoryData(blockedFloats.data(), CHANNEL_BLOCKED4);
    std::vector<uint8_t> again(stored.size());
    t.getMemoryData(again.data());
    EXPECT_EQ(again, stored);

    // The same floats into a plain tensor: reordered to plain, padding dropped.
    Tensor p;
    ASSERT_EQ(p.setShape4d(ELEM_UINT8, W, H, C, N), 0);
    p.setQuantScale(1.0f, 200);
    giveMemory(p);
    p.setFloatMemoryData(blockedFloats.data(), CHANNEL_BLOCKED4);
    std::vector<float> fromPlain(count);
    p.getFloatMemoryData(fromPlain.data());
    EXPECT_EQ(fromPlain, plain);
    std::vector<float> plainAsBlocked(stored.size());
    p.getFloatMemoryData(plainAsBlocked.data(), CHANNEL_BLOCKED4);
    // p stores no padding, so the read has to make it up, and it must come out as 0.0.
    EXPECT_EQ(plainAsBlocked, blockedFloats);
    p.setFloatMemoryData(plain.data(), PLAIN);
    p.getFloatMemoryData(fromPlain.data(), PLAIN);
    EXPECT_EQ(fromPlain, plain);
  }
}

TEST(TensorReorder, ZeroMemoryClearsByteSizeOnlyAndUnknownOrdersStop) {
  Tensor t;
  ASSERT_EQ(t.setShape4d(ELEM_UINT8, 2, 1, 3, 1), 0);  // byte size 6, storage 8
  t.layout = CHANNEL_BLOCKED4;
  giveMemory(t);
  const uint8_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  t.setMemoryData(ones);
  t.zeroMemory();
  uint8_t out[8];
  t.getMemoryData(out);
  // In blocked order the six cleared bytes are the four lanes of the first pixel and channels 0
  // and 1 of the second. The two 1s left are channel 2 of the second pixel and its padding.
  const uint8_t want[8] = {0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(memcmp(out, want, 8), 0);

  float dst[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Two different errors follow, each with its own text: first an unknown order asked for by the
  // caller, then an unknown layout of the tensor itself.
  testing::internal::CaptureStderr();
  t.getFloatMemoryData(dst, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kPrefix + "722]Unexpected data format of destination.\n");
  t.layout = 5;
  testing::internal::CaptureStderr();
  t.getFloatMemoryData(dst, PLAIN);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kPrefix + "704]Unexpected data order format of tensor.\n");
  // Checked after both refused reads: neither may have started to write its result.
  EXPECT_EQ(dst[0], -1.0f);
  t.layout = CHANNEL_BLOCKED4;
  const float f[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  t.setFloatMemoryData(f, 3);  // an unknown source order stores nothing
  t.getMemoryData(out);
  EXPECT_EQ(memcmp(out, want, 8), 0);
}

TEST(TensorReorder, SixteenBitAndBatchInnerRoutinesRoundTrip) {
  // Five channels leave a gap in both blocked forms: three pairs make 6 and two groups of four
  // make 8, which is where blocked2 and blocked4 get their sizes.
  const int64_t N = 3, C = 5, H = 2, W = 4;
  const size_t count = N * C * H * W, blocked2 = N * 6 * H * W, blocked4 = N * 8 * H * W;
  std::vector<uint16_t> plain16(count);
  std::iota(plain16.begin(), plain16.end(), uint16_t{1000});
  std::vector<uint16_t> b2(blocked2);
  yew_reorder_plain_to_blocked2_u16(plain16.data(), N, C, H, W, 0xFFFF, b2.data());
  // Channel 5 is the padding of the last pair.
  EXPECT_EQ(b2[((0 * 3 + 2) * H * W + 0) * 2 + 1], 0xFFFF);
  // Image 1, pair 1, lane 1 is channel 3, and offset 5 is row 1, column 1 at a width of 4. A fixed
  // position pins the layout down, which a round trip alone would not.
  EXPECT_EQ(b2[((1 * 3 + 1) * H * W + 5) * 2 + 1], plain16[(1 * C + 3) * H * W + 5]);
  std::vector<uint16_t> back16(count);
  yew_reorder_blocked2_to_plain_u16(b2.data(), N, C, H, W, back16.data());
  EXPECT_EQ(back16, plain16);

  std::vector<uint8_t> plain(count), inner(count), back(count), blocked(blocked4), b4(blocked4);
  // 7 is odd, so the 120 values stay distinct after wrapping to a byte, and a misplaced element
  // cannot go unnoticed.
  for (size_t i = 0; i < count; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
  yew_reorder_plain_to_batch_inner_u8(plain.data(), N, C, H, W, inner.data());
  // In the batch-inner order the image index varies fastest and the column slowest: ((w H + h) C +
  // c) N + n, here for n 2, c 4, h 1, w 3.
  EXPECT_EQ(inner[((3 * H + 1) * C + 4) * N + 2], plain[plainIndex(2, 4, 1, 3, C, H, W)]);
  yew_reorder_batch_inner_to_plain_u8(inner.data(), N, C, H, W, back.data());
  EXPECT_EQ(back, plain);
  yew_reorder_batch_inner_to_blocked4_u8(inner.data(), N, C, H, W, 9, blocked.data());
  yew_reorder_plain_to_blocked4_u8(plain.data(), N, C, H, W, 9, b4.data());
  // The direct route from batch-inner must give the same bytes as the one from plain, the padding
  // value 9 included.
  EXPECT_EQ(blocked, b4);
  yew_reorder_blocked4_to_batch_inner_u8(blocked.data(), N, C, H, W, back.data());
  EXPECT_EQ(back, inner);
}

// Records the executor refreshes that a caller-memory switch asks for.
class RecordingOwner : public TensorOwner {
 public:
  // The pointer is stored and not followed, which lets a test pass addresses that belong to no
  // layer.
  void refreshExecutors(Layer *layer) override { refreshed.push_back(layer); }
  std::vector<Layer *> refreshed;
};

TEST(TensorRawData, TransfersAreRefusedWithTheirTexts) {
  struct Row {
    const char *what;
    // A lambda without captures converts to a plain function pointer, so calls with different
    // signatures fit in one table. All take both arguments, even where the buffer is not needed.
    void (*call)(NetTensor &, std::vector<uint8_t> &);
    const char *line;
  };
  const Row rows[] = {
      {"setMemoryData", [](NetTensor &t, std::vector<uint8_t> &b) { t.setMemoryData(b.data()); },
       "129]Tensor::setMemoryData is disabled when MT_RawPtr flag is set.\n"},
      {"setFloatMemoryData with order",
       [](NetTensor &t, std::vector<uint8_t> &b) {
         t.setFloatMemoryData(reinterpret_cast<float *>(b.data()), PLAIN);
       },
       "162]\"Tensor::setFloatMemoryData\" is disabled when MT_RawPtr flag is set.\n"},
      {"getFloatMemoryData",
       [](NetTensor &t, std::vector<uint8_t> &b) {
         t.getFloatMemoryData(reinterpret_cast<float *>(b.data()));
       },
       "302]Tensor::getFloatMemoryData is disabled when MT_RawPtr flag is set.\n"},
      {"setFloatMemoryData",
       [](NetTensor &t, std::vector<uint8_t> &b) {
         t.setFloatMemoryData(reinterpret_cast<float *>(b.data()));
       },
       "461]Tensor::setFloatMemoryData is disabled when MT_RawPtr flag is set.\n"},
      {"getFloatMemoryData with order",
       [](NetTensor &t, std::vector<uint8_t> &b) {
         t.getFloatMemoryData(reinterpret_cast<float *>(b.data()), CHANNEL_BLOCKED4);
       },
       "612]Tensor::getFloatMemoryData is disabled when MT_RawPtr flag is set.\n"},
      {"getMemoryData", [](NetTensor &t, std::vector<uint8_t> &b) { t.getMemoryData(b.data()); },
       "741]\"Tensor::getMemoryData\" is disabled when MT_RawPtr flag is set.\n"},
      {"zeroMemory", [](NetTensor &t, std::vector<uint8_t> &) { t.zeroMemory(); },
       "777]Tensor::zeroMemory is disabled when MT_RawPtr flag is set.\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    NetTensor t;
    ASSERT_EQ(t.setShape4d(ELEM_FLOAT32, 2, 2, 1, 1), 0);
    std::vector<float> caller(4, 3.5f);
    t.setRawData(caller.data());
    // 16 bytes match the tensor's four floats, so the buffers are the right size and the refusal
    // can come only from the caller-owned memory.
    std::vector<uint8_t> host(16, 0x5A);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.call(t, host);
    // These refusals go to stdout, while the messages about orders and capacity that other tests
    // capture go to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrefix + r.line);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Both buffers are checked for every row, whichever way the transfer would have gone.
    EXPECT_EQ(caller, std::vector<float>(4, 3.5f));
    EXPECT_EQ(host, std::vector<uint8_t>(16, 0x5A));
  }
}

TEST(TensorRawData, SetRawDataDropsOwnedMemoryAndRefreshesConsumersInOrder) {
  NetTensor t;
  ASSERT_EQ(t.setShape1d(ELEM_FLOAT32, 4), 0);
  bool destroyed = false;
  t.setMemory(new TrackedMemory(&destroyed), 0x01 | MT_Planned | MT_Owned);
  t.allocate();
  RecordingOwner owner;
  t.owner = &owner;
  // Made-up addresses, chosen so that their numeric order differs from the order in the consumer
  // list.
  Layer *a = reinterpret_cast<Layer *>(uintptr_t{0x3000});
  Layer *b = reinterpret_cast<Layer *>(uintptr_t{0x1000});
  Layer *c = reinterpret_cast<Layer *>(uintptr_t{0x2000});
  t.consumers = {a, b, c};
  float caller[4] = {1, 2, 3, 4};
  t.setRawData(caller);
  EXPECT_TRUE(destroyed);  // at once, not at the tensor's end
  // The 0x01 bit given along with the old memory has to survive the switch.
  EXPECT_EQ(t.getFlags(), 0x01u | 0x1100u);
  EXPECT_EQ(t.getData(), caller);
  EXPECT_EQ(t.getMemory(), nullptr);
  // The refreshes come in ascending address order, 0x1000, 0x2000, 0x3000, and not in the list's
  // order a, b, c.
  EXPECT_EQ(owner.refreshed, (std::vector<Layer *>{b, c, a}));
  // With a raw pointer in place there is no memory object, so neither call may replace or clear
  // the caller's pointer.
  t.allocate();
  t.reserveMemory();
  EXPECT_EQ(t.getData(), caller);
  // A second switch frees nothing: the caller's pointer is never owned.
  float other[4];
  t.setRawData(other);
  EXPECT_EQ(t.getData(), other);
  // Three consumers for each of the two switches: a second switch notifies them all again.
  EXPECT_EQ(owner.refreshed.size(), 6u);
  // Without an owner nothing is told.
  NetTensor lone;
  lone.consumers = {a};
  lone.setRawData(caller);
  EXPECT_EQ(lone.getData(), caller);
}

TEST(TensorMemory, OwnershipFollowsTheFlags) {
  bool first = false, second = false, shared = false;
  // A local object that no tensor may delete. It stands outside the block so that it outlives t,
  // and shared is then read while alias still exists.
  TrackedMemory alias(&shared);
  {
    Tensor t;
    ASSERT_EQ(t.setShape1d(ELEM_FLOAT32, 16), 0);
    auto *m1 = new TrackedMemory(&first);
    t.setMemory(m1, MT_Owned);
    // Releasing the old object before comparing the pointers would leave t holding freed memory
    // here.
    t.setMemory(m1, MT_Owned);  // the same object again is kept
    EXPECT_FALSE(first);
    t.setMemory(new TrackedMemory(&second), MT_Owned);
    EXPECT_TRUE(first);
    {
      // An alias of another tensor's memory, without MT_Owned, frees nothing.
      Tensor view(t);
      // A copy has no memory of its own, so the view is given t's object explicitly with the
      // ownership bit cleared. Its destructor runs at the end of this inner block, before the
      // check below.
      view.setMemory(t.getMemory(), t.getFlags() & ~uint32_t{MT_Owned});
    }
    EXPECT_FALSE(second);
    // Switching to memory that is not owned still has to delete the owned object it replaces, and
    // at once.
    t.setMemory(&alias, 0);
    EXPECT_TRUE(second);
  }
  EXPECT_FALSE(shared);  // memory that no tensor owns stays with its creator

  // No memory object: nothing to do, no crash.
  Tensor empty;
  ASSERT_EQ(empty.setShape1d(ELEM_UINT8, 4), 0);
  empty.allocate();
  uint8_t bytes[4] = {1, 2, 3, 4};
  empty.setMemoryData(bytes);
  empty.getMemoryData(bytes);
  empty.zeroMemory();
  float f[4];
  empty.setFloatMemoryData(f);
  empty.getFloatMemoryData(f);
  EXPECT_EQ(empty.getData(), nullptr);
  EXPECT_EQ(bytes[3], 4);
}

TEST(TensorMemory, ReserveAndAllocateUseTheStorageSize) {
  NetTensor t;
  ASSERT_EQ(t.setShape4d(ELEM_FLOAT16, 5, 1, 3, 2), 0);
  t.layout = CHANNEL_BLOCKED4;
  CPUMemory memory;
  // No MT_Owned, because the memory object is a local that the tensor must not delete.
  t.setMemory(&memory, MT_Planned);
  t.reserveMemory();
  // 2 bytes x 2 images x 4 channels x 5 columns = 80, while the byte size with three channels is
  // 60. Reserving records the need on the object, and allocating then gives it that size.
  EXPECT_EQ(memory.required, 2u * 2 * 4 * 5);
  t.allocate();
  EXPECT_EQ(memory.getSize(), 2u * 2 * 4 * 5);
  EXPECT_EQ(t.getData(), memory.getData());
}

TEST(TensorMemory, TransfersNeverPassTheMemoryObjectsCapacity) {
  Tensor t;
  ASSERT_EQ(t.setShape1d(ELEM_FLOAT32, 4), 0);
  giveMemory(t);
  // The shape now asks for 64 x 4 = 256 bytes, while the memory object still has the 16 allocated
  // for four floats.
  ASSERT_EQ(t.reshape1d(64), 0);  // grown without a new allocation
  std::vector<float> big(64, 1.0f);
  testing::internal::CaptureStderr();
  t.setFloatMemoryData(big.data());
  t.setMemoryData(big.data());
  t.zeroMemory();
  t.getFloatMemoryData(big.data());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tensor data of 256 bytes exceeds its memory of 16 bytes."),
            std::string::npos)
      << err;
  // big is the source of the refused writes and the target of the refused read, and has to keep
  // its ones.
  EXPECT_EQ(big, std::vector<float>(64, 1.0f));
  // Exact fit after allocating for the new shape.
  t.allocate();
  // A second allocate on the same object makes room for the new shape, after which the full 256
  // bytes pass both ways.
  t.setFloatMemoryData(big.data());
  std::vector<float> out(64);
  t.getFloatMemoryData(out.data());
  EXPECT_EQ(out, big);
}

}  // namespace
