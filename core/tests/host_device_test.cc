/*
 * Calls the host device's operations straight through the plug-in's function table and checks
 * heap, fill and copy behaviour. The fixture starts the environment for each test, takes the table
 * and the instance from the primary handle, and shuts the environment down afterwards. The copy
 * tests run tables of cases through both the synchronous and the asynchronous slot, comparing the
 * result code and the whole destination, so a refused copy must also leave its target untouched.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "pelora.h"

namespace {

constexpr int kBad = PELORA_E_PLUGIN_INTERNAL;

class HostTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pelora_env_init("plugtest"), 0);
    const pelora_dev_hdl_t *host = pelora_primary_hdl();
    ASSERT_NE(host, nullptr);
    ops = static_cast<const pelora_device_ops_t *>(host->plugin->ops);
    inst = host->instance;
    ASSERT_NE(ops, nullptr);
  }
  void TearDown() override { pelora_env_deinit(); }
  const pelora_device_ops_t *ops = nullptr;
  void *inst = nullptr;
};

TEST_F(HostTable, SlotsAndHeap) {
  EXPECT_EQ(ops->bind(inst, "anything"), 0);
  EXPECT_EQ(ops->map, nullptr);
  EXPECT_EQ(ops->unmap, nullptr);
  EXPECT_EQ(ops->await(inst, 0, nullptr), 0);
  ops->unbind(inst, 0);

  auto *p = static_cast<unsigned char *>(ops->malloc(inst, 0, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ops->memset(inst, 0, p, 0x5a, 16), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0x5a);
  // The block may move when it grows, so p takes the new address; the first 16 bytes must come
  // along.
  p = static_cast<unsigned char *>(ops->realloc(inst, 0, p, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0x5a);
  EXPECT_EQ(ops->free(inst, 0, p), 0);

  auto *z = static_cast<unsigned char *>(ops->calloc(inst, 0, 7, 9));
  ASSERT_NE(z, nullptr);
  // 7 items of 9 bytes give 63 bytes, all of which must be zero.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(ops->free(inst, 0, z), 0);

  // Unlike free() in C, this slot treats a null pointer as an error.
  EXPECT_EQ(ops->free(inst, 0, nullptr), kBad);
  EXPECT_EQ(ops->memset(inst, 0, nullptr, 0, 8), kBad);
}

TEST_F(HostTable, LinearCopies) {
  const char src[8] = "abcdefg";
  char dst[8];
  struct Case {
    const void *s;
    void *d;
    int rc;
  };
  const Case cases[] = {{src, dst, 0}, {nullptr, dst, kBad}, {src, nullptr, kBad}};
  for (const Case &c : cases) {
    memset(dst, '.', sizeof dst);
    EXPECT_EQ(ops->memcpy(inst, 0, c.s, 0, c.d, 8, PELORA_MEMCPY_DEVICE_TO_DEVICE), c.rc);
    EXPECT_EQ(memcmp(dst, c.rc == 0 ? src : "........", 8), 0);

    memset(dst, '.', sizeof dst);
    // The variable's own address serves as a non-null marker, so a slot that stored anything here,
    // even null, would be noticed.
    void *event = &event;
    // The asynchronous slot returns 0 for the null cases too. Only the untouched dots show that
    // nothing was copied.
    EXPECT_EQ(ops->memcpy_async(inst, 0, c.s, 0, c.d, 8, PELORA_MEMCPY_HOST_TO_DEVICE, &event), 0);
    EXPECT_EQ(memcmp(dst, c.rc == 0 ? src : "........", 8), 0);
    EXPECT_EQ(event, &event);  // no event is set
  }
  // Overlapping copies within one buffer are safe.
  char buf[] = "0123456789";
  // Source and target share six bytes. A plain forward byte loop would read positions it had
  // already overwritten and yield 0101010101.
  EXPECT_EQ(ops->memcpy(inst, 0, buf, 0, buf + 2, 8, 3), 0);
  EXPECT_STREQ(buf, "0101234567");
}

// Rows copied one by one; bytes between the row width and the destination pitch stay untouched.
std::vector<unsigned char> reference_2d(const std::vector<unsigned char> &src, size_t sp,
                                        std::vector<unsigned char> dst, size_t dp, size_t w,
                                        size_t rows) {
  // With sp=7, dp=9 and w=5, row 1 reads src[7..11] and writes dst[9..13]; dst[5..8] keeps its old
  // bytes.
  for (size_t r = 0; r < rows; ++r)
    for (size_t x = 0; x < w; ++x) dst[r * dp + x] = src[r * sp + x];
  return dst;
}

TEST_F(HostTable, TwoDimensionalCopies) {
  struct Case {
    size_t sp, dp, w, rows;
    bool null_src, null_dst;
    int rc;
  };
  const Case cases[] = {
      {7, 9, 5, 4, false, false, 0},     // both padded
      {5, 5, 5, 3, false, false, 0},     // tight
      {16, 3, 3, 6, false, false, 0},    // wide source
      {4, 4, 0, 3, false, false, 0},     // empty rows
      {8, 8, 4, 0, false, false, 0},     // no rows
      {7, 4, 5, 2, false, false, kBad},  // destination pitch shorter than a row
      {4, 7, 5, 2, false, false, kBad},  // source pitch shorter than a row
      {8, 8, 4, 2, true, false, kBad},
      {8, 8, 4, 2, false, true, kBad},
      {8, 8, 4, 0, true, false, kBad},  // pointers are checked before the row count
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "sp=" << c.sp << " dp=" << c.dp << " w=" << c.w
                                      << " rows=" << c.rows);
    // One spare row and 16 more bytes make writes past the last row visible, and keep data()
    // non-null when there are no rows.
    std::vector<unsigned char> src(c.sp * (c.rows + 1) + 16);
    // The step of 7 gives 256 different values before the pattern repeats, so a row read from a
    // wrong offset does not match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<unsigned char> fresh(c.dp * (c.rows + 1) + 16, 0xee);
    const auto expected = c.rc == 0 ? reference_2d(src, c.sp, fresh, c.dp, c.w, c.rows) : fresh;

    for (bool async : {false, true}) {
      std::vector<unsigned char> dst = fresh;
      const void *s = c.null_src ? nullptr : src.data();
      void *d = c.null_dst ? nullptr : dst.data();
      void *event = nullptr;
      int rc = async ? ops->memcpy2D_async(inst, 0, s, c.sp, 0, d, c.dp, c.w, c.rows, 1, &event)
                     : ops->memcpy2D(inst, 0, s, c.sp, 0, d, c.dp, c.w, c.rows, 2);
      // As with linear copies, bad arguments change the result of the synchronous slot only; the
      // asynchronous one reports 0.
      EXPECT_EQ(rc, async ? 0 : c.rc) << (async ? "async" : "sync");
      EXPECT_EQ(dst, expected) << (async ? "async" : "sync");
      EXPECT_EQ(event, nullptr);
    }
  }
}

}  // namespace
