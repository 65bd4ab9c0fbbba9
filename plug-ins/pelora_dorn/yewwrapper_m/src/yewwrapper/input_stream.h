// The byte source a caller hands the library to load a network from streams. The library never
// owns or destroys one.
#ifndef PELORA_DORN_YEWWRAPPER_INPUT_STREAM_H
#define PELORA_DORN_YEWWRAPPER_INPUT_STREAM_H

#include <cstddef>
#include <cstdint>

namespace hpc {
namespace yewwrapper {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Copies up to bytes into buffer; the number copied, fewer only at the end.
  virtual size_t read(void *buffer, size_t bytes) = 0;
  // The next byte as 0..255, or -1 at the end and on every later call.
  virtual int get() = 0;
  // Origin 0 counts from the start, 1 from the current position, 2 from the end; the new
  // position (the library only uses origin 0 and checks the answer).
  virtual int64_t seek(int64_t offset, int origin) = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
