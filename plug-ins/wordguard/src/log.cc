/*
 * Passes printf-style arguments on to the pelora logger as a va_list, with the caller's level and
 * line.
 */
#include "log.h"

#include <cstdarg>

#include "pelora/pelora_log.h"

namespace wordguard {

void log_line(int level, int line, const char *fmt, ...) {
  pelora_log_meta_t meta;
  pelora_log_meta_make(&meta, level, "", line);
  va_list args;
  va_start(args, fmt);
  pelora_log_va(&meta, fmt, args);
  va_end(args);
}

}  // namespace wordguard
