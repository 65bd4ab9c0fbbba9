// Shared by the runtime's model-file tests: log records captured from both sinks, the CPU
// record's flags replaced for a scope, and model bytes at a 64-byte boundary.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "yew/common/cpu_info.h"
#include "yew/common/logger.h"

namespace yew_runtime_test {

using Bytes = std::vector<uint8_t>;

struct Record {
  char sink;  // 'g': the sink given to the builder, 'd': the default (global) one
  int32_t level;
  std::string text;
  bool operator==(const Record &o) const {
    return sink == o.sink && level == o.level && text == o.text;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Record &r) {
  return os << r.sink << r.level << " \"" << r.text << "\"";
}

class Capture : public yew::common::LogSink {
 public:
  Capture(char which, std::vector<Record> *into) : which_(which), into_(into) {}
  void write(const char *, int32_t level, const char *, int32_t, const char *text,
             uint64_t length) override {
    into_->push_back({which_, level, std::string(text, length)});
  }

 private:
  char which_;
  std::vector<Record> *into_;
};

// Captures both sinks for the lifetime of the object; the global sink comes back afterwards.
struct Logs {
  Logs() : given('g', &records), global('d', &records) {
    previous = yew::common::setLogSink(&global);
    level = yew::common::minLogLevel;
    yew::common::minLogLevel = 0;
  }
  ~Logs() {
    yew::common::setLogSink(previous);
    yew::common::minLogLevel = level;
  }
  std::vector<Record> records;
  Capture given, global;
  yew::common::LogSink *previous;
  int32_t level;
};

// Replaces the CPU record's flags while it lives (the record is filled once per process).
struct CpuFlags {
  explicit CpuFlags(uint32_t flags)
      : info(const_cast<yew::common::CpuInfo *>(yew::common::getCpuInfo())), saved(info->flags) {
    info->flags = flags;
  }
  ~CpuFlags() { info->flags = saved; }
  yew::common::CpuInfo *info;
  uint32_t saved;
};

// The model bytes at a 64-byte boundary (or `shift` bytes past one).
struct Aligned {
  Aligned(const Bytes &bytes, size_t shift = 0)
      : block(static_cast<uint8_t *>(aligned_alloc(64, (bytes.size() + shift + 64) / 64 * 64))),
        data(block + shift),
        size(bytes.size()) {
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  }
  ~Aligned() { free(block); }
  uint8_t *block;
  uint8_t *data;
  size_t size;
};

}  // namespace yew_runtime_test
