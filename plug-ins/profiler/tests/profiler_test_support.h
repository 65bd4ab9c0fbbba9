// Shared by the profiler tests: a fresh folder per case, the environment started with the
// handler named as a case needs, direct calls of the loaded plug-in's operations, and the
// records read back from a trace file.
#ifndef PELORA_PLUGINS_PROFILER_TESTS_PROFILER_TEST_SUPPORT_H
#define PELORA_PLUGINS_PROFILER_TESTS_PROFILER_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelora.h"
#include "testing/log_capture.h"
#include "testing/read_file.h"

namespace pelora::testing {

inline uint64_t now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

inline uint32_t os_tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

inline std::string read_bytes(const std::string &path) { return pelora_testing::readFile(path); }

inline void write_bytes(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// -1 when absent.
inline long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::vector<pelora_pointcut_t> read_records(const std::string &path) {
  std::string bytes = read_bytes(path);
  std::vector<pelora_pointcut_t> out(bytes.size() / sizeof(pelora_pointcut_t));
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(pelora_pointcut_t));
  return out;
}

inline std::string bytes_of(const pelora_pointcut_t &r) {
  return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// Every byte of the field past its first NUL is zero (the NUL is there).
inline bool zero_after_nul(const char *field, size_t size) {
  const char *nul = static_cast<const char *>(memchr(field, 0, size));
  if (!nul) return false;
  for (const char *p = nul; p < field + size; ++p) {
    if (*p) return false;
  }
  return true;
}

// The ERR lines of messages without a tag: the core's and the profiler's.
inline std::vector<std::string> err_lines(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &l : log.lines()) {
    if (l.level == PELORA_LOG_ERR && l.tag.empty()) out.push_back(l.text);
  }
  return out;
}

// Each case runs in its own process and its own empty folder, the working directory.
class ProfilerCase : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::string(PROFILER_TEST_TMP_DIR) + "/" + name;
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("PELORA_ASPECT");
    unsetenv("PELORA_ASPECT_CFG");
  }
  void TearDown() override {
    pelora_deinit();
    unsetenv("PELORA_ASPECT");
    unsetenv("PELORA_ASPECT_CFG");
  }
  std::string path(const std::string &file) const { return dir_ + "/" + file; }

  // The environment with the handler named in PELORA_ASPECT (startup gets NULL).
  void start_listed(const char *list = "profiler") {
    setenv("PELORA_ASPECT", list, 1);
    ASSERT_EQ(pelora_init("profiler_tests"), 0);
  }
  // The environment with PELORA_ASPECT_CFG entries; entries is the JSON array's inside. The
  // file lies beside the case's folder, which stays as the handler leaves it.
  void start_configured(const std::string &entries) {
    std::string cfg = dir_ + ".json";
    write_bytes(cfg, "[" + entries + "]");
    setenv("PELORA_ASPECT_CFG", cfg.c_str(), 1);
    ASSERT_EQ(pelora_init("profiler_tests"), 0);
  }
  std::string output_entry(const std::string &file) const {
    return R"({"aspect": "profiler", "config": {"output": ")" + path(file) + R"("}})";
  }
  // The environment without handlers, and the plug-in's operations to call directly.
  void start_direct() {
    ASSERT_EQ(pelora_init("profiler_tests"), 0);
    const pelora_plugin_t *record = pelora_plugin_find_if_not_exist_try_load("profiler", &instance_);
    ASSERT_NE(record, nullptr);
    ops_ = static_cast<const pelora_aspect_ops_t *>(record->ops);
  }
  int startup(const char *config) { return ops_->startup(instance_, config); }
  void handle(const pelora_pointcut_t &r) { ops_->handle(instance_, &r); }
  void terminate() { ops_->terminate(instance_); }

  std::string dir_;
  void *instance_ = nullptr;
  const pelora_aspect_ops_t *ops_ = nullptr;
  LogCapture log;
};

// A record whose every byte depends on k, the reserved bytes included: the handler must copy
// what it is given, not what a well-formed record would hold.
inline pelora_pointcut_t patterned_record(int k) {
  pelora_pointcut_t r;
  auto *b = reinterpret_cast<unsigned char *>(&r);
  for (size_t i = 0; i < sizeof r; ++i) b[i] = static_cast<unsigned char>(1 + (i * 7 + k * 13) % 251);
  return r;
}

}  // namespace pelora::testing

#endif
