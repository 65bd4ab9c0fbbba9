/*
 * Gathers text and formatted values in a LogMessage on the stack and sends them out as records.
 * When the buffer cannot take the next piece, or the message is destroyed, flush passes the text
 * to the message's own sink, else the global sink, else writeLogRecord, which puts level, time,
 * file and thread in front. The global sink, colour mode and clock are process-wide settings read
 * when a record goes out, so a change also affects messages still being built.
 */
#include "yew/common/logger.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace yew::common {

// At 2, YEW_LOG drops levels 0 and 1, the ones lettered D and V.
int32_t minLogLevel = 2;
std::mutex logMutex;

namespace {

int32_t g_colorMode = 1;
LogSink *g_sink = nullptr;

int64_t systemClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LogClock g_clock = systemClockMs;

// ESC and "[0;9Xm": levels outside 0..5 take level 0's.
const char *ansiSequence(int32_t level) {
  // Each entry must stay exactly 7 bytes, ESC included, because writeAnsiColor writes that fixed
  // number.
  static const char *const kSequences[] = {"\x1b[0;94m", "\x1b[0;36m", "\x1b[0;92m",
                                           "\x1b[0;93m", "\x1b[0;91m", "\x1b[0;35m"};
  return kSequences[level >= 0 && level <= 5 ? level : 0];
}

enum class Colour { kNone, kConsole, kAnsi };

Colour colourFor(FILE *stream) {
  switch (g_colorMode) {
    case 1:
      if (isatty(fileno(stream))) return Colour::kConsole;
      // Redirected output therefore still carries colour sequences when TERM is set.
      return getenv("TERM") ? Colour::kAnsi : Colour::kNone;
    case 2:
      return Colour::kAnsi;
    default:
      return Colour::kNone;
  }
}

}  // namespace

LogSink::~LogSink() = default;

LogMessage::LogMessage(const char *tag, int32_t level, const char *file, int32_t line,
                       LogSink *sink)
    : tag_(tag), level_(level), file_(file), line_(line), sink_(sink), length_(0) {
  text_[0] = '\0';
}

// A message that was flushed by hand and got nothing more still emits one empty record here.
LogMessage::~LogMessage() { flush(); }

void LogMessage::append(const char *bytes, uint64_t n) {
  while (n > 0) {
    // A full buffer is flushed only when more bytes are waiting, so from empty, 256 characters
    // make one record and 300 make two, of 256 and 44.
    if (length_ == kCapacity) flush();
    const uint64_t k = std::min(kCapacity - length_, n);
    memcpy(text_ + length_, bytes, k);
    length_ += k;
    bytes += k;
    n -= k;
  }
}

void LogMessage::flush() {
  // The array has one byte beyond kCapacity, so this index is valid even when the buffer is full.
  text_[length_] = '\0';
  if (sink_)
    sink_->write(tag_, level_, file_, line_, text_, length_);
  else if (g_sink)
    g_sink->write(tag_, level_, file_, line_, text_, length_);
  else
    writeLogRecord(tag_, level_, file_, line_, text_, length_);
  length_ = 0;
}

template <class T>
LogMessage &LogMessage::appendFormatted(uint64_t room, const char *format, T value) {
  // With 250 characters held, an int asks for 12 but only 6 are left, so the 250 go out first and
  // the number starts the next record whole.
  if (kCapacity - length_ < room) flush();
  const int n = snprintf(text_ + length_, kCapacity + 1 - length_, format, value);
  // snprintf returns the length the full text would have had, so the clamp keeps length_ within
  // kCapacity even if the output was cut.
  if (n > 0) length_ += std::min<uint64_t>(static_cast<uint64_t>(n), kCapacity - length_);
  return *this;
}

LogMessage &LogMessage::operator<<(const char *s) {
  if (!s) s = "nil";
  append(s, strlen(s));
  return *this;
}

LogMessage &LogMessage::operator<<(char c) { return appendFormatted(1, "%c", c); }
// Prints the number, not the character: 65 gives "65", where the char overload gives "A".
LogMessage &LogMessage::operator<<(unsigned char v) { return appendFormatted(9, "%d", v); }
LogMessage &LogMessage::operator<<(int v) { return appendFormatted(12, "%d", v); }
LogMessage &LogMessage::operator<<(unsigned v) { return appendFormatted(11, "%u", v); }
LogMessage &LogMessage::operator<<(long v) {
  return appendFormatted(sizeof(long) == 4 ? 12 : 21, "%ld", v);
}
LogMessage &LogMessage::operator<<(unsigned long v) {
  return appendFormatted(sizeof(long) == 4 ? 11 : 21, "%lu", v);
}
LogMessage &LogMessage::operator<<(long long v) { return appendFormatted(21, "%lld", v); }
LogMessage &LogMessage::operator<<(unsigned long long v) {
  return appendFormatted(21, "%llu", v);
}
// The longest float text, such as "-1.17549e-38", has 12 characters, and the NUL makes 13.
LogMessage &LogMessage::operator<<(float v) {
  return appendFormatted(13, "%g", static_cast<double>(v));
}
LogMessage &LogMessage::operator<<(double v) { return appendFormatted(15, "%g", v); }
// "0x" and the hex digits (this C library's %p would add a second "0x", and "(nil)" for null).
LogMessage &LogMessage::operator<<(const void *p) {
  return appendFormatted(20, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}

LogSink *setLogSink(LogSink *sink) {
  LogSink *previous = g_sink;
  // The sink is borrowed and never deleted here, so it must outlive its time as the global sink.
  g_sink = sink;
  return previous;
}

void setLogColorMode(int32_t mode) { g_colorMode = mode; }

LogClock setLogClock(LogClock clock) {
  LogClock previous = g_clock;
  g_clock = clock ? clock : systemClockMs;
  return previous;
}

int formatLogTime(char *buffer) {
  // The shift is added before gmtime_r splits the time, so the host's own time zone has no effect.
  const int64_t ms = g_clock() + int64_t{8} * 3600 * 1000;
  int64_t seconds = ms / 1000, millis = ms % 1000;
  // Division truncates toward zero, so a negative time needs a borrow: -1 ms gives 0 s and -1 ms,
  // corrected to -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return snprintf(buffer, 80, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
}

const char *levelLetter(int32_t level) {
  static const char *const kLetters[] = {"D", "V", "I", "W", "E", "F"};
  return level >= 0 && level <= 5 ? kLetters[level] : "U";
}

uint32_t applyConsoleColor(FILE *stream, int32_t level) {
  writeAnsiColor(stream, level);
  return 0;
}

void setConsoleAttributes(FILE *stream, uint32_t) { resetAnsiColor(stream); }

void writeAnsiColor(FILE *stream, int32_t level) { fwrite(ansiSequence(level), 1, 7, stream); }

void resetAnsiColor(FILE *stream) { fwrite("\x1b[0m", 1, 4, stream); }

uint32_t currentThreadId() { return static_cast<uint32_t>(gettid()); }

void writeLogRecord(const char *tag, int32_t level, const char *file, int32_t line,
                    const char *text, uint64_t length) {
  char stamp[80];
  formatLogTime(stamp);
  FILE *stream = stderr;
  const Colour colour = colourFor(stream);
  uint32_t attributes = 0;
  if (colour == Colour::kConsole)
    attributes = applyConsoleColor(stream, level);
  else if (colour == Colour::kAnsi)
    writeAnsiColor(stream, level);
  std::lock_guard<std::mutex> lock(logMutex);
  fprintf(stream, "%s %s [%s %s:%d]<t%lu>", tag, levelLetter(level), stamp, file, line,
          static_cast<unsigned long>(currentThreadId()));
  if (colour == Colour::kConsole)
    setConsoleAttributes(stream, attributes);
  else if (colour == Colour::kAnsi)
    resetAnsiColor(stream);
  // Writing by length rather than with %s keeps any NUL characters inside the text.
  fwrite(text, 1, length, stream);
  fputc('\n', stream);
}

}  // namespace yew::common
