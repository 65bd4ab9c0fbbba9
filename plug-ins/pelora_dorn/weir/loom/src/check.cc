/*
 * Formats diagnostics to standard error; failed checks, errors and warnings return to the caller,
 * while loom_fatal ends the process.
 */
#include "loom_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

bool loom_check_failed(const char *file, int line, const char *text) {
  std::fprintf(stderr, "[Error]:%s:%d\n\tCheck failed: %s\n", file, line, text);
  return false;
}

// Consumes ap, so each caller pairs its own va_start and va_end around a single call.
static void vreport(const char *prefix, const char *fmt, va_list ap) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, fmt, ap);
}

void loom_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("[Error]:\t", fmt, ap);
  va_end(ap);
}

void loom_warning(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("[Warning]:\t", fmt, ap);
  va_end(ap);
}

void loom_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("[Error]:\t", fmt, ap);
  va_end(ap);
  std::exit(-1);
}
