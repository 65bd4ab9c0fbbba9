// What the tansy plug-in tests share: a log sink that keeps each record's meta (level, tag, line),
// model packages written as folders, and the recording backend's state.
#ifndef PELORA_TANSY_TESTS_TANSY_TEST_SUPPORT_H
#define PELORA_TANSY_TESTS_TANSY_TEST_SUPPORT_H

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelora.h"
#include "plugins/recording_backend.h"

namespace tansy_test {

struct Record {
  int level;
  std::string tag;
  int line;
  std::string text;
  bool operator==(const Record &o) const {
    return level == o.level && tag == o.tag && line == o.line && text == o.text;
  }
};

inline std::vector<Record> &records() {
  static std::vector<Record> all;
  return all;
}

inline int Sink(const pelora_log_meta_t *meta, const char *fmt, va_list args) {
  char text[2048];
  vsnprintf(text, sizeof text, fmt, args);
  records().push_back(Record{meta->level, meta->tag, meta->line, text});
  return 0;
}

// Keeps every record (DBG included) while it lives.
class MetaCapture {
 public:
  MetaCapture() {
    records().clear();
    pelora_log_set_callback(&Sink, &previous_);
    level_ = pelora_log_get_level();
    pelora_log_set_level(0);
  }
  ~MetaCapture() {
    pelora_log_set_callback(previous_, nullptr);
    pelora_log_set_level(level_);
  }
  bool has(const Record &r) const {
    return std::find(records().begin(), records().end(), r) != records().end();
  }
  bool has_text(int level, const std::string &text) const {
    for (const auto &r : records())
      if (r.level == level && r.text == text) return true;
    return false;
  }
  // A failed check "[path][line] text" whose line is the record's own line.
  bool has_check(const std::string &tag, const std::string &path, const std::string &text,
                 int line = -1) const {
    for (const auto &r : records()) {
      if (r.level != PELORA_LOG_ERR || r.tag != tag || (line >= 0 && r.line != line)) continue;
      if (r.text == "[" + path + "][" + std::to_string(r.line) + "] " + text) return true;
    }
    return false;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto &r : records())
      if (r.level == PELORA_LOG_ERR) out.push_back(r.text);
    return out;
  }

 private:
  pelora_log_callback_t previous_ = nullptr;
  int level_ = 0;
};

// "[PAD]" 0, "[UNK]" 1, "[CLS]" 2, "[SEP]" 3, "[MASK]" 4, then a..z from 5.
inline std::string Vocab() {
  std::string v = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
  for (char c = 'a'; c <= 'z'; ++c) v += std::string(1, c) + "\n";
  return v;
}
constexpr int kCls = 2, kSep = 3;

// The "model_files" of both networks over the recording backend.
inline std::string ModelFiles(bool with_position = true) {
  std::string layout_inputs = R"("id": "ids", "mask": "mask_blob")";
  if (with_position) layout_inputs += R"(, "position": "pos", "token_type": "tt")";
  return R"("model_files": {"layout": {"net": "layout", "backend": "rec_backend", "input": {)" +
         layout_inputs +
         R"(}, "output": {"output": "feat"}}, "classifier": {"net": "classifier",
         "backend": "rec_backend", "input": {"feature": "feature_blob"},
         "output": {"output": "logits"}}})";
}

// A package folder under the build tree; files map names to their texts.
class Package {
 public:
  Package(const std::string &tag, const std::map<std::string, std::string> &files) {
    dir_ = std::string(TANSY_TEST_TMP_DIR) + "/pkg_" + tag + "_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0755);
    mkdir((dir_ + "/public").c_str(), 0755);
    Write("meta.json", R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "tansy"})");
    for (const auto &f : files) Write(f.first, f.second);
  }
  ~Package() {
    for (const auto &n : written_) unlink((dir_ + "/" + n).c_str());
    rmdir((dir_ + "/public").c_str());
    rmdir(dir_.c_str());
  }
  std::string location() const { return "folder://" + dir_; }

 private:
  void Write(const std::string &name, const std::string &text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    written_.push_back(name);
  }
  std::string dir_;
  std::vector<std::string> written_;
};

using SetOutputFn = void (*)(rec::Net *, const char *, const uint64_t *, uint64_t, const float *);

// The recording backend, loaded once by its path; the core's loader finds the same module.
struct Backend {
  rec::State *state = nullptr;
  SetOutputFn set_output = nullptr;
  static Backend &Get() {
    static Backend b = [] {
      Backend out;
      void *h = dlopen(TANSY_REC_BACKEND_FILE, RTLD_NOW);
      if (!h) return out;
      out.state = reinterpret_cast<rec::State *(*)()>(dlsym(h, "rec_backend_state"))();
      out.set_output = reinterpret_cast<SetOutputFn>(dlsym(h, "rec_backend_set_output"));
      return out;
    }();
    return b;
  }
  static void Output(rec::Net &net, const char *name, std::vector<uint64_t> dims,
                     const std::vector<float> &values) {
    Get().set_output(&net, name, dims.data(), dims.size(), values.data());
  }
};

}  // namespace tansy_test

#endif
