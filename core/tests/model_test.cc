#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string.h>

#include <string>

#include "model_fixtures.h"
#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::kGoodMeta;
using pelora::testing::LogCapture;
using pelora::testing::ModelPackages;
using pelora::testing::ReleaseCounter;
using pelora::testing::sha256sum_of;
using pelora::testing::shell_output;
using pelora::testing::shell_quote;
using pelora::testing::slurp;

const char kMalformed[] = "Malformed meta.json!\n";
const char kBadVersion[] =
    "Invalid model version!\nVersion should be like major.minor.patch, each part of version "
    "should in range of [0, 99].\n";

TEST_F(ModelPackages, MetaJsonVariants) {
  const char *kNoMeta = "Not found meta.json in model!\n";
  const std::string long_type(200, 't');
  const std::string long_meta =
      R"({"version": {"major": 0, "minor": 0, "patch": 0}, "model_type": ")" + long_type + "\"}";
  struct Case {
    const char *what;
    std::string meta;  // "-" for no meta.json at all
    int rc;
    int version;
    std::string type;
    const char *error;  // the one ERR line expected, NULL for none
    const char *zip_error = nullptr;  // when a ZIP package says otherwise
  } cases[] = {
      {"plain", kGoodMeta, 0, 20001, "tansy", nullptr},
      {"fractions truncate", R"({"version": {"major": 1.9, "minor": 0, "patch": 7}, "model_type": "x"})",
       0, 10007, "x", nullptr},
      {"member names ignore case",
       R"({"Version": {"MAJOR": 3, "Minor": 4, "patCH": 5}, "MODEL_TYPE": "quill", "extra": [1]})",
       0, 30405, "quill", nullptr},
      {"top of the range", R"({"version": {"major": 99, "minor": 99, "patch": 99.9}, "model_type": ""})",
       0, 999999, "", nullptr},
      {"long model type", long_meta, 0, 0, long_type.substr(0, 126), nullptr},
      {"minor of 100", R"({"version": {"major": 1, "minor": 100, "patch": 0}, "model_type": "x"})",
       -8, -1, "", kBadVersion},
      {"negative major", R"({"version": {"major": -1, "minor": 0, "patch": 0}, "model_type": "x"})",
       -8, -1, "", kBadVersion},
      {"first failure only", R"({"version": {"major": 1000, "minor": "x"}, "model_type": 5})", -8, -1,
       "", kBadVersion},
      {"version part as text", R"({"version": {"major": 1, "minor": "2", "patch": 0}, "model_type": "x"})",
       -8, -1, "", kMalformed},
      {"version part missing", R"({"version": {"major": 1, "minor": 2}, "model_type": "x"})", -8, -1,
       "", kMalformed},
      {"no version", R"({"model_type": "x"})", -8, -1, "", kMalformed},
      {"version not an object", R"({"version": "1.2.3", "model_type": "x"})", -8, -1, "", kMalformed},
      {"no model type", R"({"version": {"major": 1, "minor": 2, "patch": 3}})", -8, -1, "", kMalformed},
      {"model type a number", R"({"version": {"major": 1, "minor": 2, "patch": 3}, "model_type": 7})",
       -8, -1, "", kMalformed},
      {"not JSON", "{\"version\": ", -8, -1, "", kMalformed},
      {"an array", "[1, 2, 3]", -8, -1, "", kMalformed},
      // Every refusal says why.
      {"empty meta.json", "", -8, -1, "", "Refused meta.json: it is empty!\n", kNoMeta},
      {"no meta.json", "-", -8, -1, "", kNoMeta},
  };
  int n = 0;
  for (const auto &c : cases) {
    for (bool zip : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (zip ? " (zip)" : " (tar)"));
      const bool absent = c.meta == "-";
      // A ZIP entry of size 0 is absent, so an empty meta.json reads like none.
      std::string path = archive("m" + std::to_string(n++), absent ? nullptr : c.meta.c_str(), zip);
      LogCapture log;
      pelora_model_t *model = nullptr;
      EXPECT_EQ(pelora_model_load(path.c_str(), &model), c.rc);
      int errors = 0;
      for (const auto &l : log.lines()) errors += l.level == PELORA_LOG_ERR;
      const char *error = zip && c.zip_error ? c.zip_error : c.error;
      if (error) {
        EXPECT_TRUE(log.has(PELORA_LOG_ERR, error));
        EXPECT_EQ(errors, 1);
      } else {
        EXPECT_EQ(errors, 0);
      }
      if (c.rc != 0) {
        EXPECT_EQ(model, nullptr);
        continue;
      }
      EXPECT_EQ(pelora_model_version(model), c.version);
      EXPECT_EQ(pelora_model_type(model), c.type);
      EXPECT_EQ(pelora_model_unload(&model), 0);
    }
  }
}

TEST_F(ModelPackages, LocationsAndTheirFailures) {
  auto fifo = [&](const std::string &name) {
    const std::string path = dir_.at(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  };
  pelora_model_t *sentinel = reinterpret_cast<pelora_model_t *>(0x1);
  pelora_model_t *model = sentinel;
  EXPECT_EQ(pelora_model_load(nullptr, &model), -1);
  EXPECT_EQ(pelora_model_load("x", nullptr), -1);
  struct Case {
    std::string location;
    int rc;
  } cases[] = {
      {dir_.at("absent.tar"), -7},
      {dir_.write("empty.tar", ""), -8},
      {dir_.write("text.tar", std::string(600, 'x')), -8},
      {"folder://" + folder("nometa", nullptr), -8},
      {"folder://", -1},
      {fifo("p.tar"), -7},  // refused at once: opening it to read would wait for a writer
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.location);
    LogCapture quiet;
    EXPECT_EQ(pelora_model_load(c.location.c_str(), &model), c.rc);
    EXPECT_EQ(model, sentinel);  // a failed load leaves the caller's pointer alone
  }
  {
    LogCapture log;
    EXPECT_EQ(pelora_model_load(dir_.at("absent.tar").c_str(), &model), -7);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Not found " + dir_.at("absent.tar") + "!\n"));
  }
  {
    LogCapture log;
    EXPECT_EQ(pelora_model_load(dir_.at("empty.tar").c_str(), &model), -8);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Refused package " + dir_.at("empty.tar") + ": it is empty!\n"));
  }
  LogCapture log;
  ASSERT_EQ(pelora_model_load(("folder://" + folder("f")).c_str(), &model), 0);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Load model folder, only avaliable for debug & testing.\n"));
  EXPECT_EQ(pelora_model_version(model), 20001);
  EXPECT_STREQ(pelora_model_type(model), "tansy");
  EXPECT_EQ(pelora_model_unload(&model), 0);
  EXPECT_EQ(model, nullptr);

  EXPECT_EQ(pelora_model_version(nullptr), -1);
  EXPECT_EQ(pelora_model_type(nullptr), nullptr);
  EXPECT_EQ(pelora_model_oid(nullptr), nullptr);
  EXPECT_EQ(pelora_model_ref(nullptr), nullptr);
  EXPECT_EQ(pelora_model_unload(nullptr), -2);
  pelora_model_t *none = nullptr;
  EXPECT_EQ(pelora_model_unload(&none), -2);
}

TEST_F(ModelPackages, ObjectIdIsTheSha256OfThePackage) {
  for (bool zip : {false, true}) {
    const std::string path = archive(zip ? "z" : "t", kGoodMeta, zip);
    pelora_model_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(pelora_model_load(path.c_str(), &a), 0);
    ASSERT_EQ(pelora_model_load(path.c_str(), &b), 0);
    const std::string expected = sha256sum_of(path);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(pelora_model_oid(a), expected);
    EXPECT_EQ(pelora_model_oid(a), pelora_model_oid(a));  // cached in the record
    EXPECT_EQ(std::string(pelora_model_oid(b)), expected);
    std::string bytes = slurp(path);
    pelora_model_t *mapped = nullptr;
    ASSERT_EQ(pelora_model_map_from_memory(&bytes[0], bytes.size(), nullptr, nullptr, &mapped), 0);
    EXPECT_EQ(pelora_model_oid(mapped), expected);
    pelora_model_unload(&mapped);
    pelora_model_unload(&a);
    pelora_model_unload(&b);
  }
  // A folder model's id is that of its path text alone.
  const std::string path = folder("f");
  LogCapture quiet;
  pelora_model_t *f = nullptr;
  ASSERT_EQ(pelora_model_load(("folder://" + path).c_str(), &f), 0);
  std::string text_sum = shell_output("printf '%s' " + shell_quote(path) + " | sha256sum");
  EXPECT_EQ(pelora_model_oid(f), text_sum.substr(0, 64));
  pelora_model_unload(&f);
}

int keep_bytes(void *user, const void *data, size_t size) {
  static_cast<std::string *>(user)->assign(static_cast<const char *>(data), size);
  return 42;
}

TEST_F(ModelPackages, FileAccessThroughTheModel) {
  const std::string f = folder("files");
  dir_.tar("pkgs/files/inner.tar", "src", "dir/a.txt");
  dir_.tar("pkgs/files.tar", "pkgs/files", "meta.json dir/a.txt inner.tar");
  dir_.zip("pkgs/files.zip", f, {"meta.json", "dir/a.txt", "inner.tar"}, true);
  LogCapture quiet;
  for (const std::string &location :
       {dir_.at("pkgs/files.tar"), dir_.at("pkgs/files.zip"), "folder://" + f}) {
    SCOPED_TRACE(location);
    pelora_model_t *m = nullptr;
    ASSERT_EQ(pelora_model_load(location.c_str(), &m), 0);
    EXPECT_EQ(pelora_model_file_size(m, "dir/a.txt"), 5u);
    EXPECT_EQ(pelora_model_file_size(m, "absent"), 0u);
    EXPECT_EQ(pelora_model_file_size(m, nullptr), 0u);
    EXPECT_EQ(pelora_model_file_size(nullptr, "dir/a.txt"), 0u);

    char buf[16];
    memset(buf, 'x', sizeof buf);
    size_t size = 4;
    EXPECT_EQ(pelora_model_get_file(m, "dir/a.txt", buf, &size), -3);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    size = sizeof buf;
    EXPECT_EQ(pelora_model_get_file(m, "dir/a.txt", buf, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buf, 5), "alpha");
    size = sizeof buf;
    EXPECT_EQ(pelora_model_get_file(m, "absent", buf, &size), -7);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(pelora_model_get_file(m, "dir/a.txt", nullptr, &size), -1);
    EXPECT_EQ(pelora_model_get_file(m, "dir/a.txt", buf, nullptr), -1);

    std::string got;
    EXPECT_EQ(pelora_model_run_cb_with_file(m, "dir/a.txt", keep_bytes, &got), 42);
    EXPECT_EQ(got, "alpha");
    EXPECT_EQ(pelora_model_run_cb_with_file(m, "absent", keep_bytes, &got), -7);
    EXPECT_EQ(pelora_model_run_cb_with_file(m, "dir/a.txt", nullptr, &got), -1);
    got.clear();
    EXPECT_EQ(pelora_model_run_cb_with_file(m, "inner.tar|dir/a.txt", keep_bytes, &got), 42);
    EXPECT_EQ(got, "alpha");
    EXPECT_EQ(pelora_model_file_size(m, "inner.tar|dir/a.txt"), 5u);
    pelora_model_unload(&m);
  }
}

TEST_F(ModelPackages, MappedBytesGoBackThroughTheReleaseCallback) {
  std::string bytes = slurp(archive("mapped"));
  ReleaseCounter counter;
  pelora_model_t *m = pelora::testing::map(bytes, &counter);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pelora_model_ref(m), m);
  pelora_model_t *copy = m;
  EXPECT_EQ(pelora_model_unload(&copy), 0);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(counter.calls.load(), 0);
  EXPECT_EQ(pelora_model_unload(&m), 0);
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(counter.data, static_cast<void *>(&bytes[0]));

  // A package without meta.json is refused and the callback never runs.
  std::string no_meta = slurp(archive("nometa", nullptr));
  ReleaseCounter unused;
  pelora_model_t *none = nullptr;
  EXPECT_EQ(pelora_model_map_from_memory(&no_meta[0], no_meta.size(), ReleaseCounter::release,
                                         &unused, &none),
            -8);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unused.calls.load(), 0);
  EXPECT_EQ(pelora_model_map_from_memory(nullptr, 5, nullptr, nullptr, &none), -1);
  EXPECT_EQ(pelora_model_map_from_memory(&no_meta[0], 0, nullptr, nullptr, &none), -1);
  EXPECT_EQ(pelora_model_map_from_memory(&no_meta[0], no_meta.size(), nullptr, nullptr, nullptr),
            -1);
}

}  // namespace
