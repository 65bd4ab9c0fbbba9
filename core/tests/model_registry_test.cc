/*
 * Checks how long a model record lives in the registry. A record is held by references, taken by
 * loading, mapping, pelora_model_ref or a look-up, and by registrations; it is released when both
 * kinds are gone. Most tests map package bytes with a counting release callback, register the
 * record, drop holds in different orders and watch the counter. The bytes and the counter are
 * locals of the test, so the last hold has to go before they do. The closing tests repeat this
 * with many threads.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model_fixtures.h"
#include "pelora.h"
#include "testing/log_capture.h"
#include "testing/threads.h"

namespace {

using pelora::testing::LogCapture;
using pelora::testing::ModelPackages;
using pelora::testing::ReleaseCounter;
using pelora::testing::slurp;

// Each case runs in a process of its own with a fresh environment.
class Registry : public ModelPackages {
 protected:
  // The base class makes the package folder first. The environment must be running before any
  // registration, as RefusesWithTheEnvError shows.
  void SetUp() override {
    ModelPackages::SetUp();
    ASSERT_EQ(pelora_env_init("models"), 0);
  }
  void TearDown() override { pelora_env_deinit(); }

  // Looks a model up by its id. A successful look-up adds a reference, which the caller has to
  // unload.
  pelora_model_t *moid(const std::string &oid, int *rc = nullptr) {
    // The pointer starts as a non-null dummy that is never followed, so the check below proves
    // that a failed load sets it to null.
    pelora_model_t *m = reinterpret_cast<pelora_model_t *>(0x1);
    int r = pelora_model_load(("moid://" + oid).c_str(), &m);
    if (rc) *rc = r;
    EXPECT_EQ(r == 0, m != nullptr);
    return m;
  }
};

TEST(RegistryWithoutEnv, RefusesWithTheEnvError) {
  LogCapture log;
  EXPECT_EQ(pelora_model_register(nullptr), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "pelora env not init\n"));
  // 64 characters of hexadecimal, the form of a real id, so the refusals come from the missing
  // environment and not from a malformed id.
  const std::string id(64, 'a');
  EXPECT_EQ(pelora_model_unregister(id.c_str()), -4);
  EXPECT_EQ(pelora_model_force_unregister(id.c_str()), -4);
  pelora_model_unregister_all();
  pelora_model_t *m = nullptr;
  // The load reports the same code as for an unknown id (-7), while both unregister calls report
  // the environment error (-4).
  EXPECT_EQ(pelora_model_load(("moid://" + id).c_str(), &m), -7);
  EXPECT_EQ(m, nullptr);
}

TEST_F(Registry, RegistrationsAreCounted) {
  std::string bytes = slurp(archive("p"));
  ReleaseCounter counter;
  pelora_model_t *m = pelora::testing::map(bytes, &counter);
  const char *oid = pelora_model_register(m);
  ASSERT_NE(oid, nullptr);
  EXPECT_EQ(oid, pelora_model_oid(m));  // the text inside the record
  EXPECT_EQ(pelora_model_register(m), oid);
  // A copy of the text is needed: oid points into the record, which is gone by the last look-ups
  // of this test.
  const std::string id = oid;
  EXPECT_EQ(pelora_model_unload(&m), 0);  // no reference left, two registrations hold it

  pelora_model_t *found = moid(id);
  ASSERT_NE(found, nullptr);
  // Version 2.0.1 from the default meta.json reads as the single number 20001.
  EXPECT_EQ(pelora_model_version(found), 20001);
  EXPECT_EQ(pelora_model_unload(&found), 0);

  EXPECT_EQ(pelora_model_unregister(id.c_str()), 0);
  // One of the two registrations is left, so the id must still be found.
  found = moid(id);
  EXPECT_NE(found, nullptr);
  pelora_model_unload(&found);
  EXPECT_EQ(counter.calls.load(), 0);

  EXPECT_EQ(pelora_model_unregister(id.c_str()), 0);
  EXPECT_EQ(counter.calls.load(), 1);  // the last hold went
  int rc = 0;
  EXPECT_EQ(moid(id, &rc), nullptr);
  EXPECT_EQ(rc, -7);
  // With the count used up, one more unregister is an unknown id (-7). A null id is a different
  // error (-1).
  EXPECT_EQ(pelora_model_unregister(id.c_str()), -7);
  EXPECT_EQ(pelora_model_unregister(nullptr), -1);
}

TEST_F(Registry, ForceDropsEveryRegistrationAtOnce) {
  std::string bytes = slurp(archive("p"));
  ReleaseCounter counter;
  pelora_model_t *m = pelora::testing::map(bytes, &counter);
  const std::string id = pelora_model_register(m);
  pelora_model_register(m);
  pelora_model_register(m);
  // One call removes all three registrations. The reference from mapping remains, so the record
  // leaves the registry but is not released yet.
  EXPECT_EQ(pelora_model_force_unregister(id.c_str()), 0);
  EXPECT_EQ(moid(id), nullptr);
  EXPECT_EQ(pelora_model_force_unregister(id.c_str()), -7);
  // Still referenced: usable until its last unload.
  EXPECT_EQ(counter.calls.load(), 0);
  EXPECT_EQ(pelora_model_file_size(m, "dir/a.txt"), 5u);
  pelora_model_unload(&m);
  EXPECT_EQ(counter.calls.load(), 1);
}

TEST_F(Registry, LookupTakesOnlyTheExactId) {
  pelora_model_t *m = nullptr;
  ASSERT_EQ(pelora_model_load(archive("p").c_str(), &m), 0);
  const std::string id = pelora_model_register(m);
  std::string upper = id;
  for (char &c : upper) c = static_cast<char>(toupper(c));
  ASSERT_NE(upper, id);  // some digit is a letter
  // The near misses are wrong case, one digit short at either end, one digit too many, and nothing
  // at all. Each must fail in look-up and in unregister alike.
  for (const std::string &wrong : {upper, id.substr(0, 63), id + "0", std::string(), id.substr(1)}) {
    SCOPED_TRACE(wrong);
    int rc = 0;
    EXPECT_EQ(moid(wrong, &rc), nullptr);
    EXPECT_EQ(rc, -7);
    EXPECT_EQ(pelora_model_unregister(wrong.c_str()), -7);
  }
  pelora_model_t *found = moid(id);
  // The look-up returns the registered record itself, not a second one made from the same file.
  // The registration is left for the environment's shut-down to drop.
  EXPECT_EQ(found, m);
  pelora_model_unload(&found);
  pelora_model_unload(&m);
}

TEST_F(Registry, SecondRecordWithTheSameIdIsRefused) {
  std::string bytes = slurp(archive("p"));
  // The id depends on the package bytes alone, so an equal copy in memory of its own gives a
  // second record with the same id.
  std::string same = bytes;
  ReleaseCounter first_release, second_release;
  pelora_model_t *first = pelora::testing::map(bytes, &first_release);
  pelora_model_t *second = pelora::testing::map(same, &second_release);
  const std::string id = pelora_model_register(first);
  ASSERT_EQ(std::string(pelora_model_oid(second)), id);
  {
    LogCapture log;
    EXPECT_EQ(pelora_model_register(second), nullptr);
    EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Model [" + id +
                                            "] is registered by another record already, "
                                            "registration refused!\n"));
  }
  pelora_model_t *found = moid(id);
  EXPECT_EQ(found, first);
  pelora_model_unload(&found);
  EXPECT_EQ(pelora_model_unload(&second), 0);
  EXPECT_EQ(second_release.calls.load(), 1);  // nothing keeps the refused record
  // The first record loses its only reference but stays alive through its registration; the
  // refused attempt has not disturbed that.
  EXPECT_EQ(pelora_model_unload(&first), 0);
  EXPECT_EQ(first_release.calls.load(), 0);
  EXPECT_EQ(pelora_model_unregister(id.c_str()), 0);
  EXPECT_EQ(first_release.calls.load(), 1);
}

TEST_F(Registry, UnloadBeyondTheLastReferenceIsRefused) {
  std::string bytes = slurp(archive("p"));
  ReleaseCounter counter;
  pelora_model_t *m = pelora::testing::map(bytes, &counter);
  const std::string id = pelora_model_register(m);
  // A second pointer to the record allows another unload after the only reference is gone. The
  // registration keeps the record alive, so the call does not touch freed memory.
  pelora_model_t *copy = m;
  EXPECT_EQ(pelora_model_unload(&m), 0);
  LogCapture log;
  EXPECT_EQ(pelora_model_unload(&copy), -4);
  EXPECT_NE(copy, nullptr);  // left as it was
  EXPECT_TRUE(log.has(PELORA_LOG_WRN,
                      "Ingore unloading model [" + id + "]: disordered reference count!\n"));
  EXPECT_EQ(counter.calls.load(), 0);
  pelora_model_t *found = moid(id);
  EXPECT_NE(found, nullptr);
  pelora_model_unload(&found);
  // The registration is the last hold: dropped here, while the bytes and the counter it
  // releases into still live.
  EXPECT_EQ(pelora_model_unregister(id.c_str()), 0);
  EXPECT_EQ(counter.calls.load(), 1);
}

TEST_F(Registry, UnregisterAllAndShutDownDropEverything) {
  // The different meta.json gives b an id of its own; with equal bytes the second registration
  // would be refused.
  std::string a = slurp(archive("a")), b = slurp(archive("b", R"({"version": {"major": 1,
      "minor": 0, "patch": 0}, "model_type": "other"})"));
  ReleaseCounter ra, rb;
  pelora_model_t *ma = pelora::testing::map(a, &ra), *mb = pelora::testing::map(b, &rb);
  const std::string ida = pelora_model_register(ma), idb = pelora_model_register(mb);
  pelora_model_register(ma);
  pelora_model_unload(&ma);  // only registrations hold a now
  // Record a has two registrations and no reference, so it is released here. Record b loses its
  // registration but still has the reference from mapping.
  pelora_model_unregister_all();
  EXPECT_EQ(ra.calls.load(), 1);
  EXPECT_EQ(rb.calls.load(), 0);  // b is still referenced
  EXPECT_EQ(moid(ida), nullptr);
  EXPECT_EQ(moid(idb), nullptr);
  EXPECT_STREQ(pelora_model_type(mb), "other");
  pelora_model_unload(&mb);
  EXPECT_EQ(rb.calls.load(), 1);

  // Shut-down unregisters what is left.
  std::string c = slurp(archive("c"));
  ReleaseCounter rc;
  pelora_model_t *mc = pelora::testing::map(c, &rc);
  pelora_model_register(mc);
  pelora_model_unload(&mc);
  // Shut-down happens inside the test because c and rc are locals: by the time TearDown runs they
  // are gone, and the release callback would write into a dead counter.
  pelora_env_deinit();
  EXPECT_EQ(rc.calls.load(), 1);
  ASSERT_EQ(pelora_env_init("models"), 0);  // for TearDown
}

TEST_F(Registry, LoadedFileStaysReachableWhileRegistered) {
  pelora_model_t *m = nullptr;
  const std::string path = archive("p");
  ASSERT_EQ(pelora_model_load(path.c_str(), &m), 0);
  const std::string id = pelora_model_register(m);
  // For a model loaded from a file, the id is the SHA-256 of that file, as the external tool
  // computes it.
  EXPECT_EQ(id, pelora::testing::sha256sum_of(path));
  pelora_model_unload(&m);
  pelora_model_t *found = moid(id);
  ASSERT_NE(found, nullptr);
  char buf[8];
  // The size goes in as the capacity, 8, and comes back as the file's length, 5.
  size_t size = sizeof buf;
  EXPECT_EQ(pelora_model_get_file(found, "dir/a.txt", buf, &size), 0);
  EXPECT_EQ(std::string(buf, size), "alpha");
  pelora_model_unload(&found);
  EXPECT_EQ(pelora_model_unregister(id.c_str()), 0);  // frees it: the sanitizer build sees leaks
  EXPECT_EQ(moid(id), nullptr);
}

// The id is computed lazily; threads asking at once all see the whole text.
TEST(RegistryThreads, LazyIdIsPublishedWhole) {
  pelora::testing::TempDir dir;
  dir.write("src/meta.json", pelora::testing::kGoodMeta);
  // A megabyte of data makes the hash take long enough for the threads to overlap while it is
  // being computed.
  dir.write("src/blob", std::string(1 << 20, 'b'));
  std::string bytes = dir.tar("p.tar", "src", "meta.json blob");
  const std::string expected = pelora::testing::sha256sum_of(dir.at("p.tar"));
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // Each round needs a new record, since the id is computed only once per record and later calls
    // would have nothing to race for.
    pelora_model_t *m = nullptr;
    ASSERT_EQ(pelora_model_map_from_memory(&bytes[0], bytes.size(), nullptr, nullptr, &m), 0);
    std::atomic<int> ready{0};
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value, because the loop changes it while the threads already run.
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Each thread spins until all eight have arrived, so that they ask for the id at nearly
        // the same moment.
        while (ready.load() < kThreads) {
        }
        // Each thread writes to its own element, so the vector needs no lock; the joins come
        // before the results are read.
        seen[t] = pelora_model_oid(m);
      });
    }
    for (auto &t : threads) t.join();
    for (const auto &s : seen) EXPECT_EQ(s, expected);
    pelora_model_unload(&m);
  }
}

// Unloads, look-ups and unregisters racing for the last hold free the record exactly once.
TEST_F(Registry, RacesForTheLastHoldFreeOnce) {
  std::string bytes = slurp(archive("p"));
  for (int round = 0; round < 200; ++round) {
    ReleaseCounter counter;
    pelora_model_t *m = pelora::testing::map(bytes, &counter);
    const std::string id = pelora_model_register(m);
    // This makes three holds: two references, both dropped by the unloader, and one registration,
    // dropped by the unregisterer.
    pelora_model_t *extra = pelora_model_ref(m);
    std::thread unloader([&] {
      pelora_model_unload(&m);
      pelora_model_unload(&extra);
    });
    std::thread looker([&] {
      pelora_model_t *found = nullptr;
      // The look-up may win or lose against the unregister, and both outcomes are right. If it
      // wins, its added reference may be the last hold, so it has to be given back.
      if (pelora_model_load(("moid://" + id).c_str(), &found) == 0) pelora_model_unload(&found);
    });
    std::thread unregisterer([&] { pelora_model_unregister(id.c_str()); });
    unloader.join();
    looker.join();
    unregisterer.join();
    // All threads are joined by now, so the count is final: 0 would mean a leaked record, 2 a
    // double release.
    EXPECT_EQ(counter.calls.load(), 1);
  }
}

// Every load parses meta.json, and every parse writes the parser's last-error record: loads on
// many threads at once must stay free of data races (this program also runs under
// ThreadSanitizer), good packages and bad ones alike.
TEST_F(Registry, ConcurrentLoadsParseWithoutRacing) {
  const std::string good = archive("good");
  // The JSON breaks off in the middle of an array, so the parser fails and the load is refused.
  const std::string bad = archive("bad", "{\"version\": [1, 2,");
  LogCapture quiet;
  std::atomic<int> loaded{0}, refused{0};
  pelora::testing::run_together(8, [&](int t) {
    for (int i = 0; i < 40; ++i) {
      pelora_model_t *m = nullptr;
      // Threads with odd and even numbers start on different packages, so good and bad ones are
      // parsed side by side. Each thread makes 20 loads of either kind, which gives 8 * 20 = 160
      // for both totals.
      if (pelora_model_load(((t + i) % 2 ? good : bad).c_str(), &m) == 0) {
        loaded.fetch_add(1);
        pelora_model_unload(&m);
      } else {
        refused.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(loaded.load(), 160);
  EXPECT_EQ(refused.load(), 160);
}

}  // namespace
