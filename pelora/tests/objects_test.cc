// Features, arrays and packets: creation, shared headers, duplicates and feature comparison. The
// expected similarities were computed once with numpy in single precision, summing in index order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;

class Objects : public ::testing::Test {
 protected:
  // The objects need the environment: without it no buffer can be made, as
  // ObjectsWithoutEnvironment shows.
  void SetUp() override { ASSERT_EQ(pelora_env_init("objtest"), 0); }
  void TearDown() override { pelora_env_deinit(); }
};

// Counts the caller release calls and checks the buffer they are given.
struct Release {
  int calls = 0;
  void *data = nullptr;
  // Static, to match the plain callback type; the Release itself travels as the arg pointer and
  // must outlive the last reference.
  static void run(void *arg, pelora_buffer_t *buffer) {
    auto *r = static_cast<Release *>(arg);
    ++r->calls;
    // The buffer is still readable during the callback, so its address can be compared later with
    // the caller's memory.
    r->data = pelora_buffer_raw_pointer(buffer);
  }
};

// Returns null if the allocation fails, which an empty vector leads to, since a dimension of 0 is
// refused. The caller frees the result.
pelora_feature_t *feature_of(const std::vector<float> &v, int32_t version = 0) {
  pelora_feature_t *f = pelora_feature_alloc(static_cast<int32_t>(v.size()));
  if (!f) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) f->data[i] = v[i];
  f->version = version;
  return f;
}

// pelora_feature_distance gives the cosine, the normalized variant the bare dot product. For {1,2}
// and {2,4} the dot is 2 + 8 = 10 and the magnitudes multiply to sqrt(5) * sqrt(20) = 10, so the
// cosine is 1. A zero vector must give 0 and not the NaN of a division by zero.
TEST_F(Objects, FeatureDistanceTable) {
  struct Case {
    const char *what;
    std::vector<float> a, b;
    float cosine, dot;
  };
  const Case cases[] = {
      {"orthogonal", {1, 0}, {0, 1}, 0.0f, 0.0f},
      {"parallel", {1, 2}, {2, 4}, 1.0f, 10.0f},
      {"opposite", {1, -1}, {-2, 2}, -1.000000119e+00f, -4.0f},
      {"zero vector", {0, 0, 0}, {1, 2, 3}, 0.0f, 0.0f},
      {"unit vectors", {0.6f, 0.8f}, {0.8f, 0.6f}, 9.600000381e-01f, 9.600000381e-01f},
      {"17 values",
       {0.000000000e+00f, 6.442176700e-01f, 9.854497313e-01f, 8.632093668e-01f, 3.349881470e-01f,
        -3.507832289e-01f, -8.715757728e-01f, -9.824526310e-01f, -6.312666535e-01f,
        1.681390032e-02f, 6.569865942e-01f, 9.881682396e-01f, 8.545988798e-01f, 3.190983534e-01f,
        -3.664791286e-01f, -8.796957731e-01f, -9.791777134e-01f},
       {7.500000000e-01f, 7.053365111e-01f, 5.753356218e-01f, 3.716099560e-01f, 1.123577580e-01f,
        -1.792628020e-01f, -4.772020876e-01f, -7.548460960e-01f, -9.873937368e-01f,
        -1.154072165e+00f, -1.239992499e+00f, -1.237479806e+00f, -1.146758437e+00f,
        -9.759323001e-01f, -7.402608395e-01f, -4.607957900e-01f, -1.625010222e-01f},
       7.377199084e-02f, 7.109094262e-01f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pelora_feature_t *a = feature_of(c.a), *b = feature_of(c.b);
    ASSERT_TRUE(a && b);
    LogCapture log;
    EXPECT_FLOAT_EQ(pelora_feature_distance(a, b), c.cosine);
    // Swapping the two features must not change the result.
    EXPECT_FLOAT_EQ(pelora_feature_distance(b, a), c.cosine);
    EXPECT_FLOAT_EQ(pelora_feature_distance_normalized(a, b), c.dot);
    // Both features have version 0, so no version warning may appear.
    EXPECT_TRUE(log.lines().empty());
    pelora_feature_free(&a);
    pelora_feature_free(&b);
  }
}

// -1000 marks a refusal and lies far outside a cosine's range of -1 to 1. Different lengths and
// missing features lead to it without a log line, while different versions are only a warning and
// the value is still computed.
TEST_F(Objects, FeatureComparisonRefusalsAndVersions) {
  pelora_feature_t *two = feature_of({1, 2}), *three = feature_of({1, 2, 3});
  {
    LogCapture log;
    EXPECT_EQ(pelora_feature_distance(two, three), -1000.0f);
    EXPECT_EQ(pelora_feature_distance_normalized(two, three), -1000.0f);
    EXPECT_EQ(pelora_feature_distance(two, nullptr), -1000.0f);
    EXPECT_EQ(pelora_feature_distance(nullptr, nullptr), -1000.0f);
    EXPECT_EQ(pelora_feature_distance_normalized(nullptr, nullptr), -1000.0f);
    EXPECT_TRUE(log.lines().empty());
  }
  pelora_feature_t *v1 = feature_of({3, 4}, 1), *v2 = feature_of({4, 3}, 2);
  {
    LogCapture log;
    // The dot is 3 * 4 + 4 * 3 = 24 and both magnitudes are 5, so the cosine is 24 / 25 = 0.96.
    EXPECT_FLOAT_EQ(pelora_feature_distance(v1, v2), 0.96f);
    EXPECT_TRUE(log.has(PELORA_LOG_WRN,
                        "[pelora_feature_distance] Comparing two features with different version!\n"));
    EXPECT_FLOAT_EQ(pelora_feature_distance_normalized(v1, v2), 24.0f);
    EXPECT_TRUE(log.has(
        PELORA_LOG_WRN,
        "[pelora_feature_distance_normalized] Comparing two features with different version!\n"));
  }
  // A duplicate carries the version, so it compares with its source without the warning.
  pelora_feature_t *copy = pelora_feature_duplicate(v1);
  ASSERT_NE(copy, nullptr);
  // The values sit in storage of their own; only the contents and the version are the same.
  EXPECT_NE(copy->data, v1->data);
  EXPECT_EQ(copy->version, 1);
  EXPECT_EQ(pelora_feature_dimension(copy), 2);
  {
    LogCapture log;
    EXPECT_FLOAT_EQ(pelora_feature_distance(copy, v1), 1.0f);
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_FLOAT_EQ(pelora_feature_magnitude(v1), 5.0f);
  EXPECT_EQ(pelora_feature_magnitude(nullptr), 0.0f);
  EXPECT_EQ(pelora_feature_dimension(nullptr), -1);
  EXPECT_EQ(pelora_feature_duplicate(nullptr), nullptr);
  // f is a copy, so the free clears the copy; the named pointers keep their old values and must
  // not be used after this.
  for (pelora_feature_t *f : {two, three, v1, v2, copy}) pelora_feature_free(&f);
}

// The three kinds share one reference pattern; each row says how to make, share and drop one.
struct Kind {
  const char *what;
  std::function<void *()> alloc;
  std::function<void *(void *data, Release *r)> make;  // over 64 bytes of caller memory
  // Objects travel as void pointers so that one test body can handle the three types; each row
  // casts back to its own.
  std::function<void *(void *)> ref;
  // Takes the address of the holder's pointer, because the free functions also clear it.
  std::function<void(void **)> free;
  std::function<pelora_buffer_t *(void *)> buffer;
  std::function<void *(void *)> data;
};

// Each row makes 64 bytes: 16 floats of 4, 8 elements of 8, and a packet of 64. The test can
// therefore expect one size for them all and wrap the same block of memory.
std::vector<Kind> kinds() {
  return {
      {"feature", [] { return (void *)pelora_feature_alloc(16); },
       [](void *d, Release *r) {
         return (void *)pelora_feature_make(16, static_cast<float *>(d), Release::run, r);
       },
       [](void *o) { return (void *)pelora_feature_ref(static_cast<pelora_feature_t *>(o)); },
       [](void **o) { pelora_feature_free(reinterpret_cast<pelora_feature_t **>(o)); },
       [](void *o) { return static_cast<pelora_feature_t *>(o)->buffer; },
       [](void *o) { return (void *)static_cast<pelora_feature_t *>(o)->data; }},
      {"array", [] { return (void *)pelora_array_alloc(7, 8, 8); },
       [](void *d, Release *r) { return (void *)pelora_array_make(7, 8, 8, d, Release::run, r); },
       [](void *o) { return (void *)pelora_array_ref(static_cast<pelora_array_t *>(o)); },
       [](void **o) { pelora_array_free(reinterpret_cast<pelora_array_t **>(o)); },
       [](void *o) { return static_cast<pelora_array_t *>(o)->buffer; },
       [](void *o) { return static_cast<pelora_array_t *>(o)->data; }},
      {"packet", [] { return (void *)pelora_packet_alloc(64, 1, 2, 3, 4); },
       [](void *d, Release *r) {
         return (void *)pelora_packet_make(d, 64, 1, 2, 3, 4, Release::run, r);
       },
       [](void *o) { return (void *)pelora_packet_ref(static_cast<pelora_packet_t *>(o)); },
       [](void **o) { pelora_packet_free(reinterpret_cast<pelora_packet_t **>(o)); },
       [](void *o) { return static_cast<pelora_packet_t *>(o)->buffer; },
       [](void *o) { return static_cast<pelora_packet_t *>(o)->data; }},
  };
}

TEST_F(Objects, ReferencesShareOneHeader) {
  for (const Kind &k : kinds()) {
    SCOPED_TRACE(k.what);
    void *first = k.alloc();
    ASSERT_NE(first, nullptr);
    // Fetched before anything is freed: the reference count lives in the buffer, and this pointer
    // lets the test follow it.
    pelora_buffer_t *buffer = k.buffer(first);
    EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 1);
    EXPECT_EQ(pelora_buffer_mem_type(buffer), PELORA_MEM_HOST);
    EXPECT_EQ(pelora_buffer_size(buffer), 64u);
    EXPECT_EQ(k.data(first), pelora_buffer_raw_pointer(buffer));
    void *second = k.ref(first);
    // Taking a reference returns the same header and raises the count; nothing is copied.
    EXPECT_EQ(second, first);
    EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 2);
    // Clears only this holder's pointer and drops the count from 2 to 1.
    k.free(&first);
    EXPECT_EQ(first, nullptr);
    // The other holder's header is still alive (the sanitizer build checks the accesses).
    EXPECT_EQ(k.buffer(second), buffer);
    EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 1);
    k.free(&second);
    EXPECT_EQ(second, nullptr);
    // The pointer was cleared one step earlier, so this and the null below must do nothing.
    k.free(&second);
    k.free(nullptr);
    EXPECT_EQ(k.ref(nullptr), nullptr);

    // Over caller memory: the release runs once, with the last reference.
    alignas(8) static unsigned char memory[64];
    // A new counter for each kind, because the memory is static and shared by the three rows.
    Release r;
    void *made = k.make(memory, &r);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(k.data(made), memory);
    void *again = k.ref(made);
    k.free(&made);
    // again still holds the object, so the caller's memory may not be released yet.
    EXPECT_EQ(r.calls, 0);
    k.free(&again);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.data, memory);
  }
}

TEST_F(Objects, CreationRefusals) {
  static float memory[4];
  // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits. The size has to be checked before the
  // product is trusted, or a huge array would look like an empty one.
  uint64_t huge = uint64_t(1) << 33;
  struct Case {
    const char *what;
    std::function<void *()> create;
  };
  const Case cases[] = {
      {"feature of 0", [] { return (void *)pelora_feature_alloc(0); }},
      {"feature of -1", [] { return (void *)pelora_feature_alloc(-1); }},
      {"feature over nothing", [] { return (void *)pelora_feature_make(4, nullptr, nullptr, nullptr); }},
      {"feature made of 0", [] { return (void *)pelora_feature_make(0, memory, nullptr, nullptr); }},
      {"array of element size 0", [] { return (void *)pelora_array_alloc(1, 0, 4); }},
      {"array of count 0", [] { return (void *)pelora_array_alloc(1, 8, 0); }},
      {"array bytes overflow", [&] { return (void *)pelora_array_alloc(1, huge, huge); }},
      {"array made over nothing", [] { return (void *)pelora_array_make(1, 4, 4, nullptr, nullptr, nullptr); }},
      {"array made with overflow",
       [&] { return (void *)pelora_array_make(1, huge, huge, memory, nullptr, nullptr); }},
      {"packet of 0", [] { return (void *)pelora_packet_alloc(0, 0, 0, 0, 0); }},
      {"packet of -5", [] { return (void *)pelora_packet_alloc(-5, 0, 0, 0, 0); }},
      {"packet made of -1", [] { return (void *)pelora_packet_make(memory, -1, 0, 0, 0, 0, nullptr, nullptr); }},
      {"packet made of size without data",
       [] { return (void *)pelora_packet_make(nullptr, 16, 0, 0, 0, 0, nullptr, nullptr); }},
  };
  // The creations run here, one per row, and the row's name is printed for one that returns an
  // object.
  for (const Case &c : cases) EXPECT_EQ(c.create(), nullptr) << c.what;
}

// A plain TEST, so the SetUp that creates the environment does not run.
TEST(ObjectsWithoutEnvironment, FailedWrapsLeaveNothingBehind) {
  // No environment means no host binding, so every wrap fails: no header is handed out (the
  // sanitizer build reports anything leaked) and no caller release runs.
  static unsigned char memory[64];
  Release r;
  EXPECT_EQ(pelora_packet_alloc(64, 1, 2, 3, 4), nullptr);
  EXPECT_EQ(pelora_packet_make(memory, 64, 1, 2, 3, 4, Release::run, &r), nullptr);
  EXPECT_EQ(pelora_feature_alloc(4), nullptr);
  EXPECT_EQ(pelora_feature_make(4, reinterpret_cast<float *>(memory), Release::run, &r), nullptr);
  EXPECT_EQ(pelora_array_alloc(1, 4, 4), nullptr);
  EXPECT_EQ(pelora_array_make(1, 4, 4, memory, Release::run, &r), nullptr);
  // One counter for the three failed makes: when a make fails, the memory stays with the caller
  // and the callback is not used.
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(pelora_packet_get_ref_cnt(nullptr), 0);
}

TEST_F(Objects, DuplicatesAndStoredValues) {
  pelora_array_t *a = pelora_array_alloc(42, 2, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->elem_type, 42);
  EXPECT_EQ(a->count, 5u);
  EXPECT_EQ(a->elem_size, 2u);
  // 5 elements of 2 bytes make 10 bytes, filled with 0, 3, 6 up to 27, so a shifted or shortened
  // copy would show.
  for (int i = 0; i < 10; ++i) static_cast<uint8_t *>(a->data)[i] = static_cast<uint8_t>(i * 3);
  pelora_array_t *copy = pelora_array_duplicate(a);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, a->data);
  // The element type is stored and copied as a plain number; 42 needs no meaning here.
  EXPECT_EQ(copy->elem_type, 42);
  EXPECT_EQ(copy->count, 5u);
  EXPECT_EQ(copy->elem_size, 2u);
  EXPECT_EQ(memcmp(copy->data, a->data, 10), 0);
  // The copy has a buffer of its own with one reference, so the two frees below are independent of
  // each other.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(copy->buffer), 1);
  EXPECT_EQ(pelora_array_duplicate(nullptr), nullptr);
  pelora_array_free(&a);
  pelora_array_free(&copy);

  // The extremes show that the parameters keep their full width and sign: a value cut to 32 bits
  // would not compare equal.
  pelora_packet_t *p = pelora_packet_alloc(10, -7, INT64_MIN, INT64_MAX, 0x7fffffff);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->size, 10);
  EXPECT_EQ(p->param0, -7);
  EXPECT_EQ(p->param1, INT64_MIN);
  EXPECT_EQ(p->param2, INT64_MAX);
  EXPECT_EQ(p->param3, 0x7fffffff);
  EXPECT_EQ(pelora_packet_get_ref_cnt(p), 1);
  // The returned pointer can be ignored, since it is the same header as p.
  pelora_packet_ref(p);
  EXPECT_EQ(pelora_packet_get_ref_cnt(p), 2);
  // Freeing through a second variable clears q and leaves p usable for the reference that remains.
  pelora_packet_t *q = p;
  pelora_packet_free(&q);
  EXPECT_EQ(pelora_packet_get_ref_cnt(p), 1);
  pelora_packet_free(&p);

  // No data together with size 0 is a valid packet, unlike no data with size 16 or an allocation
  // of 0 bytes, which CreationRefusals expects to fail.
  pelora_packet_t *empty = pelora_packet_make(nullptr, 0, 1, 2, 3, 4, nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(empty->size, 0);
  pelora_packet_free(&empty);
}

}  // namespace
