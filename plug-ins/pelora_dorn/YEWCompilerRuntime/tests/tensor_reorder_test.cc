// Tensors and buffers of the x86 runtime and the layout reorders: byte sizes against a plain
// formula, host copies in both layouts, the reorders of both tiles against the layout's index
// formula over shapes with every tail (buffers end at a guard page, canaries before them), and
// the runtime's constant and activation blocks and device options.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime_test_support.h"
#include "x86_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace {

namespace rt = yew::neuron::runtime;
namespace x86 = yew::neuron::runtime::x86;
using yew_x86_test::GuardedBuffer;

// Both directions share one signature: source, destination, then pointers to the image count, two
// channel factors and the spatial size. That lets one test body drive each implementation.
struct ReorderPair {
  const char *what;
  x86::ReorderFn toBlocked, toPlain;
};

// The tile instances this processor can run, and the entries that choose between them.
std::vector<ReorderPair> reorderPairs() {
  std::vector<ReorderPair> pairs = {
      {"scalar tiles", x86::reorderNchwToN16chwScalar, x86::reorderN16chwToNchwScalar},
      {"entries", reorder_nchw_to_n16chw_fp32, reorder_n16chw_to_nchw_fp32}};
  // The AVX pair is added only when the processor record has the flag, since running those
  // instructions elsewhere would fault.
  if (yew::common::getCpuInfo()->flags & yew::common::isa::avx)
    pairs.push_back({"AVX tiles", x86::reorderNchwToN16chwAvx, x86::reorderN16chwToNchwAvx});
  return pairs;
}

// Comparing bit patterns tells -0 from +0 and lets a NaN equal itself, neither of which a float
// comparison does.
uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Raw generator words cover NaNs, infinities and denormals, so a reorder that did arithmetic on
// the values instead of moving them could be caught.
void fillBits(float *p, size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = gen();
    memcpy(p + i, &u, 4);
  }
}

// Each shape goes plain to blocked, is checked lane by lane against the index formula, then goes
// back and is compared with the source byte for byte. The middle check matters because two
// reorders sharing the same wrong layout would still round trip.
TEST(Reorder, RoundTripsBitExactWithZeroPaddingLanes) {
  const int32_t channels[] = {1, 7, 8, 9, 15, 16, 17, 33};
  const int32_t spatials[] = {1, 7, 8, 9, 63};
  const int32_t one = 1;
  for (const ReorderPair &pair : reorderPairs())
    for (int32_t n = 1; n <= 3; ++n)
      for (int32_t C : channels)
        for (int32_t S : spatials) {
          SCOPED_TRACE(std::string(pair.what) + " n " + std::to_string(n) + " C " +
                       std::to_string(C) + " S " + std::to_string(S));
          // Channels round up to whole blocks of 16: 16 stays 16, 17 becomes 32.
          const int32_t Cp = (C + 15) / 16 * 16;
          const size_t plainCount = size_t(n) * C * S, blockedCount = size_t(n) * Cp * S;
          // The argument orders differ: the plain size takes n, c, h, w, so S stands as the height
          // with width 1, while the blocked size takes two channel factors and then the spatial
          // size.
          ASSERT_EQ(plainCount * 4, nchw_tensor_bytes(&n, &C, &S, &one));
          ASSERT_EQ(blockedCount * 4, n16chw_tensor_bytes(&n, &one, &C, &S));
          GuardedBuffer<float> src(plainCount), blocked(blockedCount), back(plainCount);
          fillBits(src.data(), plainCount, unsigned(n * 1000 + C * 10 + S));
          // The nonzero fill makes a padding lane that the reorder skips show up as a mismatch
          // against the expected zero.
          memset(blocked.data(), 0x7F, blockedCount * 4);
          memset(back.data(), 0x7F, plainCount * 4);
          pair.toBlocked(src.data(), blocked.data(), &n, &one, &C, &S);
          for (int32_t b = 0; b < n; ++b)
            for (int32_t ch = 0; ch < Cp; ++ch)
              for (int32_t p = 0; p < S; ++p) {
                // Blocks run by image, then channel block, then position, with 16 lanes innermost.
                // For C 17, S 7, b 1, ch 16, p 2: Cp is 32, the position is (1 * 2 + 1) * 7 + 2 =
                // 23, and the float index is 23 * 16 + 0 = 368. The plain index of the same value
                // is (17 + 16) * 7 + 2 = 233.
                const size_t at = ((size_t(b) * Cp / 16 + ch / 16) * S + p) * 16 + ch % 16;
                // Lanes from C up to Cp must hold the bits of +0; a -0 would fail here.
                const uint32_t want = ch < C ? bitsOf(src[(size_t(b) * C + ch) * S + p]) : 0;
                ASSERT_EQ(want, bitsOf(blocked[at])) << "b " << b << " ch " << ch << " p " << p;
              }
          pair.toPlain(blocked.data(), back.data(), &n, &one, &C, &S);
          EXPECT_EQ(0, memcmp(src.data(), back.data(), plainCount * 4));
          EXPECT_TRUE(src.canariesIntact());
          EXPECT_TRUE(blocked.canariesIntact());
          EXPECT_TRUE(back.canariesIntact());
        }
}

// The channel count comes in as two factors of which one has to be 1. The cases here swap the
// factors, break that rule, and set a dimension to zero.
TEST(Reorder, ChannelFactorsAndEmptyShapes) {
  for (const ReorderPair &pair : reorderPairs()) {
    SCOPED_TRACE(pair.what);
    const int32_t n = 2, S = 13, one = 1, twenty = 20;
    // (20, 1) is the same as (1, 20): block 0 full, block 1 with 4 real and 12 zero lanes.
    GuardedBuffer<float> src(n * 20 * S), a(n * 32 * S), b(n * 32 * S);
    fillBits(src.data(), src.size(), 7);
    // Both calls describe 20 channels, so the outputs must be identical including the 12 zero
    // lanes of each second block.
    pair.toBlocked(src.data(), a.data(), &n, &twenty, &one, &S);
    pair.toBlocked(src.data(), b.data(), &n, &one, &twenty, &S);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * 4));
    // The index is 48 * 13 + 4 = 628: 416 floats for one image of two blocks, 208 for one full
    // block, then lane 4. Channels 16 to 19 fill lanes 0 to 3, so lane 4 is the first padding
    // lane.
    EXPECT_EQ(0u, bitsOf(a[(32 + 16) * S * 1 + 16 * 0 + 4]));  // image 0, block 1, lane 4
    // Neither factor 1: nothing is written either way, and the blocked size is 0.
    const int32_t two = 2, three = 3;
    GuardedBuffer<float> dst(n * 16 * S);
    // A recognisable pattern stays in dst through all the calls below, so one changed float means
    // that a call which should do nothing wrote something.
    memset(dst.data(), 0x5A, dst.size() * 4);
    pair.toBlocked(src.data(), dst.data(), &n, &two, &three, &S);
    pair.toPlain(src.data(), dst.data(), &n, &two, &three, &S);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(0x5A5A5A5Au, bitsOf(dst[i]));
    // The two size functions treat these factors differently: the blocked one reports 0, while the
    // plain one multiplies all four dimensions, here 2 * 2 * 3 * 13 * 4 = 624 bytes.
    EXPECT_EQ(0u, n16chw_tensor_bytes(&n, &two, &three, &S));
    EXPECT_EQ(uint64_t(n) * 2 * 3 * S * 4, nchw_tensor_bytes(&n, &two, &three, &S));
    // n = 0 or S = 0: nothing is written.
    const int32_t zero = 0;
    pair.toBlocked(src.data(), dst.data(), &zero, &one, &twenty, &S);
    pair.toBlocked(src.data(), dst.data(), &n, &one, &twenty, &zero);
    pair.toPlain(src.data(), dst.data(), &zero, &one, &twenty, &S);
    pair.toPlain(src.data(), dst.data(), &n, &one, &twenty, &zero);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(0x5A5A5A5Au, bitsOf(dst[i]));
    EXPECT_TRUE(dst.canariesIntact());
  }
}

// The expected sizes are computed in unsigned 64-bit arithmetic. A (1, 17, 1, 1) shape takes 68
// bytes plain and, with two blocks of 64 bytes, 128 blocked.
TEST(Reorder, ByteSizesAgainstTheFormula) {
  struct Row {
    int32_t n, c, h, w;
  };
  const Row rows[] = {{1, 16, 1, 1},          {1, 17, 1, 1},     {1, 1, 7, 9},
                      {3, 33, 56, 56},        {0, 5, 5, 5},      {INT32_MAX, INT32_MAX, 1, 1},
                      {2, INT32_MAX, 3, 1},   {-1, 16, 1, 1}};
  const int32_t one = 1;
  for (const Row &r : rows) {
    // Widening through int64_t sign-extends, so n = -1 becomes 2^64 - 1 and the products wrap;
    // with 16 channels both sizes come to 2^64 - 64. The row with two INT32_MAX dimensions still
    // fits: (2^31 - 1)^2 * 4 is just under 2^64.
    const uint64_t n = uint64_t(int64_t{r.n}), c = uint64_t(int64_t{r.c});
    const uint64_t hw = uint64_t(int64_t{r.h}) * uint64_t(int64_t{r.w});
    const int32_t s = r.h * r.w;
    EXPECT_EQ(n * c * hw * 4, nchw_tensor_bytes(&r.n, &r.c, &r.h, &r.w)) << r.n << " " << r.c;
    EXPECT_EQ(n * ((c + 15) / 16) * hw * 64, n16chw_tensor_bytes(&r.n, &r.c, &one, &s))
        << r.n << " " << r.c;
  }
}

// Builds a shape from its dims; format 1 is the plain layout and 4 the blocked one. The format has
// to be set before the channel padding is applied, and padding is skipped for shapes without a
// dimension 1.
rt::TensorShape shapeOf(std::initializer_list<int64_t> dims, uint32_t format = 1,
                        uint32_t type = rt::kDataTypeFloat32) {
  rt::TensorShape s{};
  for (int64_t d : dims) s.dims[s.dimCount++] = d;
  s.dataFormat = format;
  s.dataType = type;
  if (s.dimCount > 1) rt::applyChannelPadding(s);
  return s;
}

TEST(Tensor, ByteSizeIsThePaddedCountTimesTheElementSize) {
  x86::Tensor t;
  EXPECT_EQ(0u, t.getByteSize());  // no dims
  // Three channels are padded by 13 to 16, giving 1 * 16 * 2 * 2 = 64 elements of 4 bytes.
  t.shape = shapeOf({1, 3, 2, 2}, 4);
  EXPECT_EQ(13, t.shape.padEnd[1]);
  EXPECT_EQ(256u, t.getByteSize());
  std::mt19937 gen(3);
  for (int i = 0; i < 200; ++i) {
    rt::TensorShape s{};
    s.dimCount = 1 + gen() % 6;
    // The element size sits in bits 3 to 7 of the type code: 0x420 >> 3 is 132, whose low five
    // bits are 4, and 0x210 >> 3 is 66, which gives 2.
    s.dataType = (gen() % 2) ? 0x420 : 0x210;  // 4 and 2 bytes
    uint64_t want = 1;
    for (int j = 0; j < s.dimCount; ++j) {
      s.dims[j] = 1 + gen() % 9;
      s.padBegin[j] = static_cast<int16_t>(gen() % 3);
      s.padEnd[j] = static_cast<int16_t>(gen() % 3);
      // Pads on both sides count towards the extent. An extent is at most 9 + 2 + 2 = 13, so six
      // dimensions stay near 4.8 million and the product cannot overflow.
      want *= uint64_t(s.dims[j] + s.padBegin[j] + s.padEnd[j]);
    }
    t.shape = s;
    EXPECT_EQ(want * ((s.dataType >> 3) & 31), t.getByteSize());
    EXPECT_EQ(int64_t(want), rt::paddedElementCount(s));
  }
  // A product past 64 bits is reported as the largest size, never a wrapped small one.
  t.shape = shapeOf({INT64_MAX / 2, 3, 1, 1});
  // The count is 3 * (2^62 - 1), already above INT64_MAX, and 4 bytes per element take it past
  // 2^64. Each function therefore stops at the maximum of its own return type.
  EXPECT_EQ(UINT64_MAX, t.getByteSize());
  EXPECT_EQ(INT64_MAX, rt::paddedElementCount(t.shape));
  EXPECT_FALSE(rt::withinKernelLimits(t.shape));
}

// Limits apply to the element count with pads included: two dimensions that fit by themselves, 2
// and 2^30, fail through their product of 2^31.
TEST(Tensor, KernelLimitsOnCountsAndExtents) {
  struct Row {
    const char *what;
    rt::TensorShape shape;
    bool within;
  };
  // The extent is INT32_MAX - 3 plus a leading pad of 3, exactly INT32_MAX; the copy below adds
  // one trailing pad and passes the limit.
  rt::TensorShape padded = shapeOf({1, INT32_MAX - 3, 1, 1});
  padded.padBegin[1] = 3;
  rt::TensorShape overPadded = padded;
  overPadded.padEnd[1] = 1;
  const Row rows[] = {
      {"2^31 - 1 elements, exact fit", shapeOf({1, INT32_MAX, 1, 1}), true},
      {"2^31 elements", shapeOf({2, 1 << 30, 1, 1}), false},
      {"extent with pads at INT32_MAX, exact fit", padded, true},
      {"extent with pads one past", overPadded, false},
  };
  for (const Row &r : rows) EXPECT_EQ(r.within, rt::withinKernelLimits(r.shape)) << r.what;
}

// A tensor of the given shape over a guarded buffer of exactly its byte size.
struct HostTensor {
  // The shape must be set first because the byte size is derived from it, pads included. Storage
  // is counted in floats, so that size has to be a multiple of 4; twelve 2-byte elements give 24
  // bytes, or 6 floats.
  explicit HostTensor(const rt::TensorShape &s) {
    tensor.shape = s;
    const uint64_t bytes = tensor.getByteSize();
    storage = std::make_unique<GuardedBuffer<float>>(bytes / 4);
    buffer.size = bytes;
    buffer.data = storage->data();
    memset(buffer.data, 0x7F, bytes);
    // The tensor points at the buffer member beside it, so the object has to stay at the address
    // where it was built.
    tensor.buffer = &buffer;
  }
  x86::Tensor tensor;
  x86::Buffer buffer;
  // Owns the memory; buffer.data only borrows it, and tests read it directly even after they
  // detach or shrink the buffer.
  std::unique_ptr<GuardedBuffer<float>> storage;
};

TEST(Tensor, ImportAndExportInBothLayouts) {
  // n16chw (1, 3, 2, 2): 48 bytes in, 256 bytes of buffer with zero padding lanes.
  HostTensor blocked(shapeOf({1, 3, 2, 2}, 4));
  GuardedBuffer<float> in(12), out(12);
  for (int i = 0; i < 12; ++i) in[i] = float(i + 1);
  blocked.tensor.importNchw(in.data());
  // With a single block the index is just p * 16 + ch. Channel 1 at position 2 was input element 1
  // * 4 + 2, value 7, and must land at index 33.
  for (int p = 0; p < 4; ++p)
    for (int ch = 0; ch < 16; ++ch)
      EXPECT_EQ(ch < 3 ? float(ch * 4 + p + 1) : 0.0f, (*blocked.storage)[p * 16 + ch]);
  blocked.tensor.exportNchw(out.data());
  EXPECT_EQ(0, memcmp(in.data(), out.data(), 48));
  // nchw: the n c h w floats, unchanged.
  HostTensor plain(shapeOf({2, 3, 4, 5}));
  GuardedBuffer<float> pin(120), pout(120);
  // Random bit patterns make the plain path prove a bit-exact copy of 2 * 3 * 4 * 5 = 120 floats,
  // or 480 bytes.
  fillBits(pin.data(), 120, 9);
  plain.tensor.importNchw(pin.data());
  EXPECT_EQ(0, memcmp(pin.data(), plain.storage->data(), 480));
  plain.tensor.exportNchw(pout.data());
  EXPECT_EQ(0, memcmp(pin.data(), pout.data(), 480));
  for (auto *b : {&in, &out, &pin, &pout}) EXPECT_TRUE(b->canariesIntact());
  EXPECT_TRUE(blocked.storage->canariesIntact());
}

// Import and export return no code, so a refused copy can be seen only by its lack of effect: the
// storage keeps its 0x7F fill and the host array keeps its ones.
TEST(Tensor, CopiesThatDoNothing) {
  struct Row {
    const char *what;
    rt::TensorShape shape;
    std::function<void(HostTensor &)> change;
  };
  const Row rows[] = {
      {"another data type", shapeOf({1, 3, 2, 2}, 1, 0x210), nullptr},
      {"format 2", shapeOf({1, 3, 2, 2}, 2), nullptr},
      {"a buffer smaller than the dims", shapeOf({1, 3, 2, 2}),
       [](HostTensor &h) { h.buffer.size -= 4; }},
      {"a blocked buffer smaller than the dims", shapeOf({1, 3, 2, 2}, 4),
       [](HostTensor &h) { h.buffer.size -= 4; }},
      {"no buffer", shapeOf({1, 3, 2, 2}), [](HostTensor &h) { h.tensor.buffer = nullptr; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    HostTensor h(row.shape);
    // The change comes after construction, so the storage keeps its full size while the tensor
    // sees one float less (44 of 48 bytes, or 252 of 256) or no buffer.
    if (row.change) row.change(h);
    std::vector<float> host(64, 1.0f), before(host);
    h.tensor.importNchw(host.data());
    for (size_t i = 0; i < h.storage->size(); ++i) ASSERT_EQ(0x7F7F7F7Fu, bitsOf((*h.storage)[i]));
    h.tensor.exportNchw(host.data());
    EXPECT_EQ(before, host);
  }
}

// The descriptor describes the host side only: the tensor is blocked in every row, yet format 4 in
// the descriptor is refused with -10. The same descriptor is tried in both directions.
TEST(Tensor, HostCopiesCheckTheDescriptor) {
  struct Row {
    const char *what;
    rt::HostTensorDesc desc;
    int32_t code;
  };
  float source[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Row rows[] = {
      {"plain float32", {0, 0x420, 1, 0, source}, 0},
      {"flag bit 0 set", {1, 0x420, 1, 0, source}, -10},
      {"other flag bits are not read", {6, 0x420, 1, 0, source}, 0},
      {"blocked format in the descriptor", {0, 0x420, 4, 0, source}, -10},
      {"another data type", {0, 0x210, 1, 0, source}, -10},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    HostTensor h(shapeOf({1, 3, 2, 2}, 4));
    EXPECT_EQ(row.code, h.tensor.copyFromHost(&row.desc));
    // The first float of the block is channel 0 at position 0, which is source[0]; after a refusal
    // it still holds the fill.
    EXPECT_EQ(row.code == 0 ? bitsOf(1.0f) : 0x7F7F7F7Fu, bitsOf((*h.storage)[0]));
    float back[12] = {};
    rt::HostTensorDesc out = row.desc;
    out.data = back;
    EXPECT_EQ(row.code, h.tensor.copyToHost(&out));
    // back starts as zeros and source has none, so they are equal exactly when the copy took
    // place.
    EXPECT_EQ(row.code == 0, memcmp(back, source, sizeof back) == 0);
  }
}

// Every activation buffer points at its offset in the block.
void expectBuffersInBlock(x86::Runtime &r) {
  for (uint64_t i = 0; i < r.activationBuffers.count(); ++i) {
    auto *b = static_cast<x86::Buffer *>(r.activationBuffers[i]);
    EXPECT_EQ(r.activationBlock + b->offset, b->data);
  }
}

// A block of 1000 bytes is kept while the need is at most 1000 and twice the need is at least
// 1000: 500 keeps it, 499 (998 doubled) and 1001 replace it.
TEST(X86Runtime, AnActivationBlockIsKeptUnlessTooSmallOrTwiceTheNeed) {
  struct Row {
    uint64_t need;
    bool kept;
  };
  const Row rows[] = {{1000, true}, {500, true}, {499, false}, {1001, false}, {0, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.need);
    x86::Runtime r;
    r.scheduler = r.createScheduler();
    ASSERT_NE(nullptr, r.scheduler);
    auto *plan = static_cast<rt::CompactMemScheduler *>(r.scheduler);
    // The offsets lie below 499, so they fall inside the block for each nonzero need in the table.
    for (uint64_t offset : {0, 64, 448}) {
      rt::BufferImp *b = r.createBuffer();
      ASSERT_NE(nullptr, b);
      b->offset = offset;
      r.activationBuffers.pushBack(b);
    }
    // Writing the plan's block size directly sets the need without running the scheduler.
    plan->blockSize = 1000;
    ASSERT_EQ(0, r.allocActivationBlock());
    ASSERT_EQ(1000u, r.activationBlockSize);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.activationBlock) % 64);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(0, r.activationBlock[i]);
    // Marks the fresh block so that the last byte shows later whether a kept block was cleared.
    memset(r.activationBlock, 0xEE, 1000);
    const uint8_t *first = r.activationBlock;
    plan->blockSize = row.need;
    ASSERT_EQ(0, r.allocActivationBlock());
    // The address is compared only when the block is kept, since a new allocation may come back at
    // the old address.
    if (row.kept) {
      EXPECT_EQ(first, r.activationBlock);
      EXPECT_EQ(1000u, r.activationBlockSize);
      EXPECT_EQ(0xEE, r.activationBlock[999]);  // not cleared
    } else {
      EXPECT_EQ(row.need, r.activationBlockSize);
      for (uint64_t i = 0; i < row.need; ++i) ASSERT_EQ(0, r.activationBlock[i]);
    }
    // Buffer pointers must follow the block in both cases; after a replacement they would
    // otherwise still point into the old one.
    expectBuffersInBlock(r);
    r.freeActivationBlock();
    EXPECT_EQ(nullptr, r.activationBlock);
    EXPECT_EQ(0u, r.activationBlockSize);
  }
}

TEST(X86Runtime, ConstantBuffersSitAt64ByteBoundariesOfOneZeroedBlock) {
  x86::Runtime r;
  ASSERT_EQ(0, r.allocConstantBlock());  // none: a block of 0 bytes
  EXPECT_NE(nullptr, r.constantBlock);
  EXPECT_EQ(0u, r.constantBlockSize);
  const uint64_t sizes[] = {10, 0, 64, 1};
  // Each start is rounded up to 64: 10 bytes at 0, 64 at 64, 1 at 128. The empty buffer takes no
  // room and gets a null pointer, marked by -1. The end is not rounded, hence 128 + 1 = 129 bytes
  // in total.
  const int64_t at[] = {0, -1, 64, 128};
  for (uint64_t s : sizes) {
    rt::BufferImp *b = r.createBuffer();
    ASSERT_NE(nullptr, b);
    b->size = s;
    r.constantBuffers.pushBack(b);
  }
  ASSERT_EQ(0, r.allocConstantBlock());
  EXPECT_EQ(129u, r.constantBlockSize);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.constantBlock) % 64);
  for (uint64_t i = 0; i < r.constantBlockSize; ++i) ASSERT_EQ(0, r.constantBlock[i]);
  for (size_t i = 0; i < 4; ++i) {
    auto *b = static_cast<x86::Buffer *>(r.constantBuffers[i]);
    EXPECT_EQ(at[i] < 0 ? nullptr : r.constantBlock + at[i], b->data) << i;
  }
}

// Turns a plain variadic call into the va_list that configureDevice takes.
int32_t configure(x86::Runtime &r, int32_t option, ...) {
  va_list args;
  va_start(args, option);
  const int32_t code = r.configureDevice(option, args);
  va_end(args);
  return code;
}

TEST(X86Runtime, DeviceSlotsAndOptions) {
  using yew_runtime_test::Logs;
  using yew_runtime_test::Record;
  x86::Runtime r;
  EXPECT_TRUE(r.isSupportedDevice(2, 0));
  EXPECT_TRUE(r.isSupportedDevice(2, 3));
  EXPECT_FALSE(r.isSupportedDevice(1, 0));
  EXPECT_EQ(64u, r.getAlignment());
  EXPECT_EQ(1, r.planMode);
  Logs logs;
  EXPECT_EQ(0, configure(r, 5000000));
  EXPECT_EQ(std::vector<Record>{}, logs.records);
  // The thread option reports success even though it only logs a message at level 3, and the
  // message goes to the default sink. Records accumulate, so the exact comparison also shows that
  // nothing else was logged.
  EXPECT_EQ(0, configure(r, 5000001, 4));
  EXPECT_EQ((std::vector<Record>{{'d', 3, "Unable to set num_threads without openmp."}}),
            logs.records);
  EXPECT_EQ(-10, configure(r, 7));
  EXPECT_EQ(-10, configure(r, 5000002));
  // Objects built in the caller's memory: exact fit and one byte short.
  alignas(8) unsigned char room[512];
  rt::BufferImp *b = nullptr;
  rt::TensorImp *t = nullptr;
  // An assertion that stops the test, because building a tensor in a smaller room would write past
  // its end.
  ASSERT_LE(x86::tensorObjectSize(), sizeof room);
  EXPECT_EQ(8u, x86::objectAlignment());
  EXPECT_EQ(-1, x86::constructBuffer(room, x86::bufferObjectSize() - 1, &b));
  EXPECT_EQ(0, x86::constructBuffer(room, x86::bufferObjectSize(), &b));
  ASSERT_NE(nullptr, b);
  // The object lives in room, so its destructor is called by hand, with no delete, before the
  // tensor is built in the same bytes.
  b->~BufferImp();
  EXPECT_EQ(-1, x86::constructTensor(room, x86::tensorObjectSize() - 1, &t));
  EXPECT_EQ(0, x86::constructTensor(room, x86::tensorObjectSize(), &t));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(0, t->shape.dimCount);
  EXPECT_EQ(1.0f, t->quantisation.scale);
  EXPECT_EQ(16, t->quantisation.bits);
  t->~TensorImp();
}

}  // namespace
