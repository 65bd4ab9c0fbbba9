// Test helper: records every log message (level, tag, text) while in scope, instead of printing.
#ifndef PELORA_TESTING_LOG_CAPTURE_H
#define PELORA_TESTING_LOG_CAPTURE_H

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pelora/pelora_log.h"

namespace pelora::testing {

struct LogLine {
  int level;
  std::string tag;
  std::string text;  // the formatted message, with its line feed
};

class LogCapture {
 public:
  // Captures nest: an inner capture takes the messages while it lives, then the outer one again.
  LogCapture() {
    outer_ = instance();
    instance() = this;
    pelora_log_set_callback(&LogCapture::sink, &previous_);
    level_ = pelora_log_get_level();
  }
  ~LogCapture() {
    pelora_log_set_callback(previous_, nullptr);
    pelora_log_set_level(level_);
    instance() = outer_;
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto &l : lines()) out.push_back(l.text);
    return out;
  }
  // True when some line has this level and exactly this text (line feed included).
  bool has(int level, const std::string &text) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const LogLine &l) { return l.level == level && l.text == text; });
  }
  bool contains(const std::string &fragment) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const LogLine &l) {
      return l.text.find(fragment) != std::string::npos;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  static LogCapture *&instance() {
    static LogCapture *current = nullptr;
    return current;
  }
  static int sink(const pelora_log_meta_t *meta, const char *fmt, va_list args) {
    LogCapture *self = instance();
    if (!self) return 0;
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], text.size() + 1, fmt, args);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->lines_.push_back(LogLine{meta->level, meta->tag, text});
    return n;
  }

  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
  pelora_log_callback_t previous_ = nullptr;
  LogCapture *outer_ = nullptr;
  int level_ = PELORA_LOG_INF;
};

}  // namespace pelora::testing

#endif
