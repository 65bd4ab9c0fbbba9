#include "log.h"

#include <cstdarg>
#include <string>

namespace hpc {
namespace yewwrapper {

const char *getVersion() { return "7.9.0;Mar 11 2021.17:36:52;dspsim.x86."; }

void logLine(FILE *stream, const char *source, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(&message[0], message.size() + 1, format, again);
  va_end(again);
  // One write, so that lines of two networks logging at once do not interleave.
  fprintf(stream, "[YEWWrapper %s][%s:%d]%s", getVersion(), source, line, message.c_str());
}

void checkStatus(int status, const char *source, int line) {
  if (status == 0) return;
  logLine(stderr, source, line, "yew check failed, %d\n", status);
  throw check_error{status};
}

}  // namespace yewwrapper
}  // namespace hpc
