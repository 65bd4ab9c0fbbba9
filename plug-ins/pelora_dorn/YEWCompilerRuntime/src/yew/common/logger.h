// The compiled-graph runtime's own stream logger: a stack message collects up to 256 characters
// and hands them to a sink (the message's, else the global one, else the default writer, which
// prints one coloured line on standard error). Longer texts become several records; no value is
// split between records and nothing is allocated.
#ifndef YEW_COMMON_LOGGER_H
#define YEW_COMMON_LOGGER_H

#include <stdint.h>
#include <stdio.h>

#include <mutex>

namespace yew::common {

class LogSink {
 public:
  virtual ~LogSink();
  // text is NUL-terminated after length characters; called on the logging thread, unlocked.
  virtual void write(const char *tag, int32_t level, const char *file, int32_t line,
                     const char *text, uint64_t length) = 0;
};

// A message of level L is built only when minLogLevel <= L.
extern int32_t minLogLevel;
// Held by the default writer while it prints one record.
extern std::mutex logMutex;

class LogMessage {
 public:
  static constexpr uint64_t kCapacity = 256;

  LogMessage(const char *tag, int32_t level, const char *file, int32_t line, LogSink *sink);
  ~LogMessage();
  LogMessage(const LogMessage &) = delete;
  LogMessage &operator=(const LogMessage &) = delete;

  void append(const char *bytes, uint64_t n);
  // Emits the collected text as one record (even an empty one) and starts over.
  void flush();

  LogMessage &operator<<(const char *s);
  LogMessage &operator<<(char c);
  LogMessage &operator<<(unsigned char v);
  LogMessage &operator<<(int v);
  LogMessage &operator<<(unsigned v);
  LogMessage &operator<<(long v);
  LogMessage &operator<<(unsigned long v);
  LogMessage &operator<<(long long v);
  LogMessage &operator<<(unsigned long long v);
  LogMessage &operator<<(float v);
  LogMessage &operator<<(double v);
  LogMessage &operator<<(const void *p);

  uint64_t length() const { return length_; }

 private:
  // Flushes first unless `room` characters (the value's longest text and its NUL) are left.
  template <class T>
  LogMessage &appendFormatted(uint64_t room, const char *format, T value);

  const char *tag_;
  int32_t level_;
  const char *file_;
  int32_t line_;
  LogSink *sink_;
  char text_[kCapacity + 1];
  uint64_t length_;
};

// Installs the global sink (null: the default writer) and returns the previous one.
LogSink *setLogSink(LogSink *sink);
// 0 no colour; 1 automatic (terminal, else TERM set); 2 always; other values as 0.
void setLogColorMode(int32_t mode);

// The default writer: "<tag> <letter> [<time> <file>:<line>]<t<thread id>>" coloured, then the
// text uncoloured and a line feed, on standard error.
void writeLogRecord(const char *tag, int32_t level, const char *file, int32_t line,
                    const char *text, uint64_t length);

// The clock behind the time stamp, in milliseconds since 1970 UTC; null restores the system
// clock. Returns the previous clock.
using LogClock = int64_t (*)();
LogClock setLogClock(LogClock clock);

// The time stamp, eight hours ahead of UTC, "%04d-%02d-%02d %02d:%02d:%02d.%03d"; the buffer
// holds at least 80 characters. Returns the characters written.
int formatLogTime(char *buffer);
const char *levelLetter(int32_t level);
// On this platform a terminal's attributes are its ANSI sequences: applyConsoleColor writes the
// level's sequence and returns 0 (no attributes to remember); setConsoleAttributes resets.
uint32_t applyConsoleColor(FILE *stream, int32_t level);
void setConsoleAttributes(FILE *stream, uint32_t attributes);
void writeAnsiColor(FILE *stream, int32_t level);
void resetAnsiColor(FILE *stream);
uint32_t currentThreadId();

// What follows the last '/' or '\' of a path (the whole path when it has neither).
constexpr const char *logFileName(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace yew::common

// One statement logs: YEW_LOG(4, sink) << "text " << value; a suppressed level costs one
// comparison and formats nothing.
#define YEW_LOG(level, sink)                                                          \
  if (::yew::common::minLogLevel > (level)) {                                         \
  } else                                                                              \
    ::yew::common::LogMessage("[YEW3Runtime]", (level),                               \
                              ::yew::common::logFileName(__FILE__), __LINE__, (sink))

#endif
