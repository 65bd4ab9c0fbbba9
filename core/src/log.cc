/*
 * Filters log messages by level and hands them to a replaceable callback. pelora_log packs its
 * arguments for pelora_log_va, which applies the level and calls the current callback with a copy
 * of the record. The default callback writes to stdout or stderr and lets the configuration bits
 * decide which of time, thread, tag, line number and colour appear.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kit_log.h"
#include "platform.h"

namespace {

// Plain globals by design: callers configure logging before concurrent use.
int g_level = PELORA_LOG_INF;
int g_config = PELORA_LOG_CFG_DEFAULT;
pelora_log_callback_t g_callback = pelora_log_default;

const char *level_name(int level) {
  static const char *const kNames[] = {"TRC", "DBG", "INF", "WRN", "ERR"};
  // Other levels print as MSG, which keeps the index inside the table.
  return (level >= 0 && level <= 4) ? kNames[level] : "MSG";
}

// Console text attributes (1 blue, 2 green, 4 red, 8 intensity) per level.
int level_attr(int level) {
  // No range check here: pelora_log_default asks for an attribute only when colour is on, and that
  // requires a level of 0 to 4.
  static const int kAttr[] = {2, 3, 1, 6, 4};
  return kAttr[level];
}

// Maps a console attribute to its ANSI colour sequence.
void ansi_colour(FILE *out, int attr) {
  // Red and blue swap places between the two schemes. Attribute 4 (red) gives rgb 1 and code 31;
  // with the intensity bit, 12 gives 91.
  int rgb = ((attr & 4) ? 1 : 0) | ((attr & 2) ? 2 : 0) | ((attr & 1) ? 4 : 0);
  int base = (attr & 8) ? 90 : 30;
  fprintf(out, "\033[%dm", base + rgb);
}

void format_time(int config, char *buf, size_t size) {
  // The default case below returns early, and the caller then prints this empty string.
  buf[0] = '\0';
  const char *pattern = nullptr;
  bool fraction = false;
  switch (config & PELORA_LOG_CFG_TIME_MASK) {
    case 8: pattern = "[%m/%d]"; break;
    case 16: pattern = "[%H:%M:%S]"; break;
    case 24: pattern = "[%m/%d-%H:%M:%S]"; break;
    case 32: pattern = "[%S"; fraction = true; break;
    case 48: pattern = "[%H:%M:%S"; fraction = true; break;
    case 56: pattern = "[%m/%d-%H:%M:%S"; fraction = true; break;
    default: return;  // 0 and 40 print no time
  }
  pelora::platform::WallTime now = pelora::platform::wall_clock();
  time_t secs = static_cast<time_t>(now.seconds);
  struct tm local;
  localtime_r(&secs, &local);
  size_t n = strftime(buf, size, pattern, &local);
  // The fraction patterns leave their bracket open; the nine-digit nanoseconds and the closing
  // bracket go in here, at the end of the strftime text, as in [07.000000123].
  if (fraction && n < size) snprintf(buf + n, size - n, ".%09ld]", static_cast<long>(now.nanoseconds));
}

}  // namespace

extern "C" {

PELORA_API int pelora_log_va(const pelora_log_meta_t *meta, const char *fmt, va_list args) {
  pelora_log_callback_t cb = g_callback;
  // A null callback mutes everything, errors included. A message exactly at the configured level
  // still passes.
  if (!cb || !fmt || !meta || meta->level < g_level) return 0;
  // The callback works on its own copy, so changes it makes do not reach the caller's record.
  pelora_log_meta_t copy = *meta;
  return cb(&copy, fmt, args);
}

PELORA_API int pelora_log(const pelora_log_meta_t *meta, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = pelora_log_va(meta, fmt, args);
  va_end(args);
  return n;
}

PELORA_API int pelora_log_default(const pelora_log_meta_t *meta, const char *fmt, va_list args) {
  if (!meta || !fmt) return 0;
  const int level = meta->level;
  const int config = g_config;
  FILE *out = (level == PELORA_LOG_WRN || level == PELORA_LOG_ERR) ? stderr : stdout;
  char when[128];
  format_time(config, when, sizeof when);
  // Colour needs a terminal, so output redirected to a file gets no colour sequences from here.
  const bool colour = (config & PELORA_LOG_CFG_COLOR) && level >= 0 && level <= 4 &&
                      isatty(fileno(out));
  // Counts the printed text but not the colour sequences.
  int total = 0;
  if (colour) ansi_colour(out, level_attr(level));
  total += fprintf(out, "[%s]%s", level_name(level), when);
  // Switches to the bright variant for the rest of the line: an ERR message starts with code 31
  // and goes on with 91.
  if (colour) ansi_colour(out, level_attr(level) | 8);
  if (config & PELORA_LOG_CFG_THREAD)
    total += fprintf(out, "[#%lu]", static_cast<unsigned long>(pelora::platform::thread_os_id()));
  total += fprintf(out, "[pelora]");
  if ((config & PELORA_LOG_CFG_TAG) && meta->tag[0] != '\0') {
    char tag[16];
    memcpy(tag, meta->tag, sizeof tag);
    tag[15] = '\0';  // a hand-filled record may lack the terminator
    total += fprintf(out, "[%s]", tag);
  }
  if (config & PELORA_LOG_CFG_LINE) total += fprintf(out, "[%d]", meta->line);
  total += fprintf(out, " ");
  total += vfprintf(out, fmt, args);
  if (colour) fputs("\033[0m", out);
  fflush(out);
  return total;
}

PELORA_API pelora_log_meta_t *pelora_log_meta_make(pelora_log_meta_t *meta, int level,
                                                   const char *tag, int line) {
  if (!meta) return meta;
  memset(meta->tag, 0, sizeof meta->tag);
  meta->level = level;
  if (tag && tag[0] != '\0') {
    strncpy(meta->tag, tag, sizeof meta->tag - 1);
    meta->tag[sizeof meta->tag - 1] = '\0';
  }
  meta->line = line;
  return meta;
}

PELORA_API int pelora_log_get_level(void) { return g_level; }
PELORA_API void pelora_log_set_level(int level) { g_level = level; }
PELORA_API int pelora_log_get_config(void) { return g_config; }
PELORA_API void pelora_log_set_config(int config) { g_config = config; }
PELORA_API void pelora_log_reset_config(void) { g_config = PELORA_LOG_CFG_DEFAULT; }

PELORA_API void pelora_log_set_callback(pelora_log_callback_t cb, pelora_log_callback_t *old) {
  // Stored before the switch, so the caller can put the previous callback back later.
  if (old) *old = g_callback;
  g_callback = cb;
}

PELORA_API pelora_log_callback_t pelora_log_reset_callback(void) {
  g_callback = pelora_log_default;
  return g_callback;
}

}  // extern "C"
