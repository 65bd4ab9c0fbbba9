// The layer library's log lines and its two exception types.
//
// Every line is one formatted write of "[YEWWrapper <version>][<source>:<line>]" and the
// message. The source is the library path of the code that logs (a constant such as
// "yewwrapper_m/src/yewwrapper/tensor", never __FILE__) and the line is the constant that the
// message is known by, so log lines stay the same whatever the build tree looks like.
#ifndef PELORA_DORN_YEWWRAPPER_LOG_H
#define PELORA_DORN_YEWWRAPPER_LOG_H

#include <cstdint>
#include <cstdio>

namespace hpc {
namespace yewwrapper {

// Thrown after a failed operator-library call; carries its status.
struct check_error {
  int32_t status;
};

// Thrown by host memory that cannot allocate; carries the requested byte count.
struct insufficient_memory {
  uint64_t bytes;
};

// The library version text that starts every log line.
const char *getVersion();

// Writes the prefix and the printf-style message to stream in one write. The message carries its
// own line feed.
void logLine(FILE *stream, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Logs "yew check failed, <status>" and throws check_error when status is not 0.
void checkStatus(int status, const char *source, int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
