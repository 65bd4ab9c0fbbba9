// The kernels' stream logger: one record built in a 256-byte buffer and handed to a sink.
#ifndef YEW_CV_YEW_COMMON_LOG_MESSAGE_H
#define YEW_CV_YEW_COMMON_LOG_MESSAGE_H

#include <stddef.h>

namespace yew::common {

// Receives one piece of a record's text (the text is not NUL-terminated).
using LogSink = void (*)(const char *tag, int level, const char *file, int line, const char *text,
                         size_t length);

// Records below this level are not built; 2 unless changed.
int logMinLevel();
void setLogMinLevel(int level);
// The process-wide sink; NULL writes to standard error.
void setLogSink(LogSink sink);

// The level letter: 0 "D", 1 "V", 2 "I", 3 "W", 4 "E", 5 "F", others "U".
const char *logLevelLetter(int level);

// One line on standard error: "<tag> <letter> [<time> <file>:<line>]<t<thread>>" and the text,
// under one process-wide mutex, in colour when TERM is set.
void writeLogRecord(const char *tag, int level, const char *file, int line, const char *text,
                    size_t length);

class LogMessage {
 public:
  LogMessage(const char *tag, int level, const char *file, int line, LogSink sink = nullptr)
      : tag_(tag), level_(level), file_(file), line_(line), sink_(sink) {}
  ~LogMessage() {
    if (used_) flush();
  }
  LogMessage(const LogMessage &) = delete;
  LogMessage &operator=(const LogMessage &) = delete;

  // Copies the text in, passing the buffer on each time it fills.
  void append(const char *text, size_t length);
  // Passes the buffered text to the sink (the record's, else the process-wide one, else
  // writeLogRecord) and empties the buffer.
  void flush();

 private:
  const char *tag_;
  int level_;
  const char *file_;
  int line_;
  LogSink sink_;
  char buffer_[256];
  size_t used_ = 0;
};

}  // namespace yew::common

#endif
