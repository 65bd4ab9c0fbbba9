// Two threads on one transfer cache, over more sources than it holds: every result carries its
// source's pixels, and the cache stays within its bound with consistent references.
#include <thread>

#include "preprocess_fixture.h"

namespace dorn_test {
namespace {

class CacheThreads : public GlueTest {};

TEST_F(CacheThreads, TwoThreadsOnOneCache) {
  dorn::TransferCache cache(8, PELORA_MEM_HOST);
  std::vector<Frame> frames;
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 0; i < 12; ++i) {
    frames.push_back(pattern_frame(PELORA_MEM_HOST, PELORA_PIXFMT_BGR24, 16, 8, i * 13));
    pixels.push_back(bytes_of(frames.back().get()));
  }
  int mismatches[2] = {0, 0};
  auto work = [&](int id) {
    for (int round = 0; round < 300; ++round) {
      const size_t i = (round * (id ? 5 : 7) + id) % frames.size();
      pelora_frame_t *r = cache.get_or_copy(frames[i].get());
      if (!r || bytes_of(r) != pixels[i]) ++mismatches[id];
      pelora_frame_free(&r);
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  EXPECT_LE(cache.entries(), 8u);
  for (const Frame &f : frames) {
    const int refs = pelora_buffer_get_ref_cnt(f->buffer);
    pelora_buffer_t *copy = cache.copy_of(f->buffer);
    EXPECT_EQ(refs, copy ? 2 : 1);
    if (copy) {
      EXPECT_EQ(pelora_buffer_get_ref_cnt(copy), 1);
    }
  }
  cache.clear();
}

}  // namespace
}  // namespace dorn_test
