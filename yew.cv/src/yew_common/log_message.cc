/*
 * Builds log text in a fixed buffer and passes it on when the buffer fills, on flush or when the
 * message ends. Each flush looks up the sink: the message's own, else the process-wide atomic one,
 * else the standard error writer. A long record therefore reaches the sink in several calls, with
 * the same tag, level, file and line.
 */
#include "yew_common/log_message.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace yew::common {
namespace {

std::atomic<int> g_min_level{2};
std::atomic<LogSink> g_sink{nullptr};
std::mutex g_write_mu;

const char *colourOf(int level) {
  switch (level) {
    case 3: return "\033[33m";
    case 4:
    case 5: return "\033[31m";
    default: return "";
  }
}

}  // namespace

int logMinLevel() { return g_min_level.load(std::memory_order_relaxed); }
void setLogMinLevel(int level) { g_min_level.store(level, std::memory_order_relaxed); }
void setLogSink(LogSink sink) { g_sink.store(sink); }

const char *logLevelLetter(int level) {
  static const char *const kLetters[] = {"D", "V", "I", "W", "E", "F"};
  return level >= 0 && level <= 5 ? kLetters[level] : "U";
}

void writeLogRecord(const char *tag, int level, const char *file, int line, const char *text,
                    size_t length) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  localtime_r(&tv.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const bool colour = getenv("TERM") != nullptr && *colourOf(level);
  // Held over all three writes, so records of different threads do not mix.
  std::lock_guard<std::mutex> lock(g_write_mu);
  fprintf(stderr, "%s%s %s [%s.%03ld %s:%d]<t%lu>", colour ? colourOf(level) : "", tag ? tag : "",
          logLevelLetter(level), stamp, static_cast<long>(tv.tv_usec / 1000), file ? file : "",
          line, static_cast<unsigned long>(pthread_self()));
  fwrite(text, 1, length, stderr);
  fputs(colour ? "\033[0m\n" : "\n", stderr);
}

void LogMessage::append(const char *text, size_t length) {
  while (length > 0) {
    // Flushing as soon as the buffer is full keeps used_ below 256 here, so each round copies at
    // least one byte: 300 bytes into an empty buffer go out as 256, and 44 stay.
    const size_t n = length < sizeof buffer_ - used_ ? length : sizeof buffer_ - used_;
    memcpy(buffer_ + used_, text, n);
    used_ += n;
    text += n;
    length -= n;
    if (used_ == sizeof buffer_) flush();
  }
}

void LogMessage::flush() {
  LogSink sink = sink_ ? sink_ : g_sink.load();
  if (!sink) sink = writeLogRecord;
  sink(tag_, level_, file_, line_, buffer_, used_);
  used_ = 0;
}

}  // namespace yew::common
