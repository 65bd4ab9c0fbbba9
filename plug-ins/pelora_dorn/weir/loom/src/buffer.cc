// The buffered reader and writer of the graph file.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_graph_file.h"

// The struct and its data area are one zeroed block, so a single free releases both. The capacity
// test keeps the size sum from wrapping round to a small allocation.
buffer_t *buffer_new(uint64_t capacity) {
  if (capacity == 0 || capacity > SIZE_MAX - sizeof(buffer_t)) return nullptr;
  buffer_t *buf = static_cast<buffer_t *>(std::calloc(1, sizeof(buffer_t) + capacity));
  if (!buf) return nullptr;
  buf->capacity = capacity;
  buf->source_left = BUFFER_SIZE_UNKNOWN;
  return buf;
}

void buffer_free(buffer_t *buf) { std::free(buf); }

void buffer_set_reader(buffer_t *buf, buffer_reader_fn reader, void *context) {
  buf->reader = reader;
  buf->reader_context = context;
}

void buffer_set_writer(buffer_t *buf, buffer_writer_fn writer, void *context) {
  buf->writer = writer;
  buf->writer_context = context;
}

void buffer_set_source_size(buffer_t *buf, uint64_t bytes) { buf->source_left = bytes; }

// Adds what the reader still owes to what is buffered but unread. With a 100-byte source and
// capacity 64, reading 10 bytes leaves 36 undelivered plus 54 buffered, so 90.
uint64_t buffer_bytes_left(const buffer_t *buf) {
  if (buf->source_left == BUFFER_SIZE_UNKNOWN) return BUFFER_SIZE_UNKNOWN;
  return buf->source_left + (buf->fill - buf->pos);
}

void *buffer_data(buffer_t *buf) { return buf ? buf->data : nullptr; }

uint64_t buffer_read(buffer_t *buf, uint64_t n, void *dst) {
  if (!buf || !n || !dst) return 0;
  uint8_t *out = static_cast<uint8_t *>(dst);
  uint64_t done = 0;
  while (done < n) {
    // Refilling waits until each buffered byte is consumed, because the reader overwrites data
    // from its start.
    if (buf->pos == buf->fill) {
      if (!buf->reader) break;
      uint64_t got = buf->reader(buf->capacity, buf->data, buf->reader_context);
      if (got == 0) break;
      got = std::min(got, buf->capacity);  // a reader never hands more than the data area
      // The subtraction stops at 0, so a source that delivers more than its declared size cannot
      // wrap the count.
      if (buf->source_left != BUFFER_SIZE_UNKNOWN) buf->source_left -= std::min(got, buf->source_left);
      buf->fill = got;
      buf->pos = 0;
    }
    uint64_t take = std::min(n - done, buf->fill - buf->pos);
    std::memcpy(out + done, buf->data + buf->pos, static_cast<size_t>(take));
    buf->pos += take;
    done += take;
  }
  return done;
}

// The result counts bytes copied into the buffer, not bytes the writer has taken. A full buffer is
// handed over only when more input follows, so the last block stays here until buffer_flush.
uint64_t buffer_write(buffer_t *buf, uint64_t n, const void *src) {
  if (!buf || !n || !src) return 0;
  const uint8_t *in = static_cast<const uint8_t *>(src);
  uint64_t done = 0;
  while (done < n) {
    if (buf->fill == buf->capacity) {
      if (!buf->writer) break;
      if (buf->writer(buf->fill, buf->data, buf->writer_context) != buf->fill) {
        loom_error("failed write buffer!\n");
        buf->pos = buf->fill = 0;
        break;
      }
      buf->pos = buf->fill = 0;
    }
    uint64_t take = std::min(n - done, buf->capacity - buf->fill);
    std::memcpy(buf->data + buf->fill, in + done, static_cast<size_t>(take));
    buf->fill += take;
    done += take;
  }
  return done;
}

bool buffer_flush(buffer_t *buf) {
  if (!buf || !buf->writer) return true;
  bool ok = true;
  if (buf->fill && buf->writer(buf->fill, buf->data, buf->writer_context) != buf->fill) {
    loom_error("failed flush write buffer!\n");
    ok = false;
  }
  buf->pos = buf->fill = 0;
  return ok;
}

// Returning 0 once nothing is left is what buffer_read takes as the end of the data.
uint64_t buffer_memory_reader(uint64_t capacity, void *data, void *context) {
  buffer_memory_source_t *src = static_cast<buffer_memory_source_t *>(context);
  uint64_t n = std::min(capacity, src->left);
  if (n) std::memcpy(data, src->bytes, static_cast<size_t>(n));
  src->bytes += n;
  src->left -= n;
  return n;
}
