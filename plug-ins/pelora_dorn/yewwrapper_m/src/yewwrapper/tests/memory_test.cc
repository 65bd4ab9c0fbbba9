// Memory objects: when the host blocks are kept or replaced, the recorded requirement, staging
// buffers and the failures of impossible sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hexagon/simulator/simmemory.h"
#include "log.h"
#include "x86_arm/cpumemory.h"

namespace {

using namespace hpc::yewwrapper;

// Spelled out rather than built from getVersion, so a change in the library's version text fails
// the comparisons below.
const std::string kVersion = "[YEWWrapper 7.9.0;Mar 11 2021.17:36:52;dspsim.x86.]";

bool aligned64(const void *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

TEST(CPUMemory, RequestsBelowTheCapacityKeepTheBlock) {
  CPUMemory m;
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 0u);
  m.allocate(100);
  ASSERT_NE(m.getData(), nullptr);
  EXPECT_TRUE(aligned64(m.getData()));
  EXPECT_EQ(m.getSize(), 100u);  // the size asked for, not the rounded 128
  memset(m.getData(), 0x42, 128);  // the block is whole 64-byte units
  void *block = m.getData();
  // Both requests are below the capacity of 100, with 99 as the edge case. The block, its recorded
  // size and its last requested byte, index 99, all have to survive.
  m.allocate(50);
  m.allocate(99);
  EXPECT_EQ(m.getData(), block);
  EXPECT_EQ(m.getSize(), 100u);
  EXPECT_EQ(static_cast<unsigned char *>(m.getData())[99], 0x42);
  // Equal to the capacity: a new block, with the capacity of the request.
  m.allocate(100);
  EXPECT_NE(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 100u);
  m.allocate(1000);
  EXPECT_TRUE(aligned64(m.getData()));
  EXPECT_EQ(m.getSize(), 1000u);
}

TEST(CPUMemory, ReserveOnlyGrowsAndAllocateRequiredUsesIt) {
  CPUMemory m;
  m.reserve(100);
  // The requirement is the largest request so far: 100 followed by 40 stays 100. Memory appears
  // only once allocateRequired runs.
  m.reserve(40);
  EXPECT_EQ(m.required, 100u);
  EXPECT_EQ(m.getData(), nullptr);  // reserving allocates nothing
  m.allocateRequired();
  EXPECT_EQ(m.getSize(), 100u);
  EXPECT_TRUE(aligned64(m.getData()));
  m.reserve(300);
  m.allocateRequired();
  EXPECT_EQ(m.getSize(), 300u);
}

TEST(CPUMemory, ZeroBytesAndReleaseLeaveItEmpty) {
  CPUMemory m;
  m.allocate(0);
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 0u);
  m.release();
  // A second release of an empty object has to be harmless.
  m.release();
  EXPECT_EQ(m.getData(), nullptr);
  m.allocate(64);
  m.release();
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 0u);
}

TEST(CPUMemory, CopiesAndZeroWorkOnTheStartOfTheBlock) {
  CPUMemory m;
  m.allocate(16);
  const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.copyFrom(in, 16);
  // Clears bytes 0 to 3 only, so index 3 reads 0 and index 4 still holds its 5.
  m.zero(4);
  uint8_t out[16];
  m.copyTo(out, 16);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(out[15], 16);
}

TEST(CPUMemory, AnImpossibleSizeThrowsAndLeavesItEmpty) {
  // Rounding up to 64-byte units adds 63, which wraps a 64-bit size to a tiny one for the first
  // two values: SIZE_MAX - 62 + 63 is 0. It is also the smallest size that wraps. The third, 2 to
  // the power 63, does not wrap but is more than the allocator can give.
  for (uint64_t bytes : {uint64_t{SIZE_MAX}, uint64_t{SIZE_MAX} - 62, uint64_t{1} << 63}) {
    CPUMemory m;
    m.allocate(256);
    testing::internal::CaptureStderr();
    bool thrown = false;
    try {
      m.allocate(bytes);
    } catch (const insufficient_memory &e) {
      thrown = true;
      // The exception carries the size asked for, not the rounded one.
      EXPECT_EQ(e.bytes, bytes);
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kVersion + "[yewwrapper_m/src/yewwrapper/x86_arm/cpumemory:48]" +
                  "Allocate memory failed " + std::to_string(bytes) + ".\n");
    // The earlier 256-byte block is gone after the failure, so a pointer taken before a throwing
    // allocate must not be used again.
    EXPECT_EQ(m.getData(), nullptr);
    EXPECT_EQ(m.getSize(), 0u);
    m.allocate(8);  // still usable
    EXPECT_NE(m.getData(), nullptr);
  }
}

TEST(SimulatorMemory, OnlyLargerRequestsReplaceTheBlock) {
  SimulatorMemory m;
  m.allocate(100);
  void *block = m.getData();
  ASSERT_NE(block, nullptr);
  static_cast<char *>(block)[0] = 'k';
  // An equal request keeps the block and its contents here, whereas CPUMemory replaces its block
  // at equality. Only 101, one past the capacity, brings a new one.
  m.allocate(100);
  EXPECT_EQ(m.getData(), block);
  EXPECT_EQ(static_cast<char *>(m.getData())[0], 'k');
  m.allocate(101);
  EXPECT_EQ(m.getSize(), 101u);
  m.release();
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 0u);
}

TEST(SimulatorMemory, AFailedAllocationLogsAndThrowsNothing) {
  SimulatorMemory m;
  m.allocate(32);
  testing::internal::CaptureStderr();
  // Nothing is thrown, so a caller learns of the failure only from the null data pointer and the
  // size of 0.
  m.allocate(uint64_t{SIZE_MAX});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kVersion + "[yewwrapper_m/src/yewwrapper/hexagon/simulator/simmemory:31]" +
                "malloc memory failed, " + std::to_string(uint64_t{SIZE_MAX}) + "\n");
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getSize(), 0u);
}

TEST(Memory, MapHandsOutAStagingBufferAndLeavesTheBlockAlone) {
  CPUMemory cpu;
  SimulatorMemory sim;
  for (Memory *m : {static_cast<Memory *>(&cpu), static_cast<Memory *>(&sim)}) {
    m->allocate(8);
    const uint8_t pattern[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    m->copyFrom(pattern, 8);
    for (int mode : {0, 1}) {
      auto *staging = static_cast<uint8_t *>(m->map(8, mode));
      ASSERT_NE(staging, nullptr);
      EXPECT_NE(static_cast<void *>(staging), m->getData());
      memset(staging, 0, 8);
      // The staging buffer was overwritten with zeros; the comparison after the loop shows that
      // unmap copies nothing back in either mode.
      m->unmap(staging);
    }
    // The result for zero bytes is left open, null or not, but unmap has to accept it.
    void *empty = m->map(0, 0);
    m->unmap(empty);
    uint8_t out[8];
    m->copyTo(out, 8);
    EXPECT_EQ(memcmp(out, pattern, 8), 0);
  }
}

}  // namespace
