// The bytes of a nested archive are wiped before they are freed. The core comes from its archive,
// linked with malloc and free wrapped (-Wl,--wrap), so every block it frees while a nested read
// runs is seen just before it goes back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "package.h"
#include "testing/package_fixtures.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *p);

namespace {

struct Block {
  void *p;
  size_t size;
};
// Plain arrays: the wrappers must not allocate.
constexpr int kMaxBlocks = 64;
bool g_watch = false;
Block g_made[kMaxBlocks];
int g_made_count = 0;
Block g_freed[kMaxBlocks];  // p: NULL when the block was all zeros at its free, else non-NULL
int g_freed_count = 0;

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  void *p = __real_malloc(size);
  if (g_watch && p && g_made_count < kMaxBlocks) g_made[g_made_count++] = {p, size};
  return p;
}

extern "C" void __wrap_free(void *p) {
  if (g_watch && p) {
    for (int i = 0; i < g_made_count; ++i) {
      if (g_made[i].p != p || g_freed_count == kMaxBlocks) continue;
      const auto *bytes = static_cast<const unsigned char *>(p);
      bool zero = true;
      for (size_t k = 0; k < g_made[i].size; ++k) zero = zero && bytes[k] == 0;
      g_freed[g_freed_count++] = {zero ? nullptr : p, g_made[i].size};
      g_made[i].p = nullptr;
    }
  }
  __real_free(p);
}

namespace {

using pelora::testing::tar_header;

std::string octal(size_t n) {
  char field[12];
  snprintf(field, sizeof field, "%011zo", n);
  return field;
}

// A tar entry (header and data padded to whole blocks).
std::string entry(const std::string &name, const std::string &data) {
  std::string e = tar_header(name, octal(data.size())) + data;
  e.resize((e.size() + 511) / 512 * 512, '\0');
  return e;
}

TEST(NestedArchive, BytesAreWipedBeforeTheyAreFreed) {
  const std::string inner = entry("a.txt", "secret model bytes") + entry("b.txt", "more");
  const std::string outer = entry("meta.json", "{}") + entry("inner.tar", inner);
  struct Case {
    const char *name;
    int rc;
  } cases[] = {{"inner.tar|a.txt", 0}, {"inner.tar|absent.txt", -7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *buffer = nullptr;
    size_t size = 0;
    g_made_count = g_freed_count = 0;
    g_watch = true;
    const int rc = pelora::core::package_read_file(outer.data(), outer.size(), false, c.name,
                                                   &buffer, &size);
    g_watch = false;
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(std::string(static_cast<char *>(buffer), size), "secret model bytes");
    }
    free(buffer);
    // The one block freed during the read is the copy of the inner archive, and it was zero.
    ASSERT_EQ(g_freed_count, 1);
    EXPECT_EQ(g_freed[0].size, inner.size());
    EXPECT_EQ(g_freed[0].p, nullptr) << "freed with its bytes still in it";
  }
}

}  // namespace
