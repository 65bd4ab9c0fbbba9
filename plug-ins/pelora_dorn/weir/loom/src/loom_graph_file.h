// The loom graph file (versions 1 and 2), its buffered reader and writer, and the reader that
// turns a file into a graph. The file is untrusted: every count, length, extent and index is
// checked before use; a refused file gives NULL with a failed-check message and frees what was
// built. Layout and encodings: loom_graph_format.h.
#pragma once

#include <cstdint>

#include "loom_parade.h"

/* Buffered reader / writer */

// Reader: places up to capacity bytes at the start of data; 0 at the end.
typedef uint64_t (*buffer_reader_fn)(uint64_t capacity, void *data, void *context);
// Writer: writes n bytes from data; returns the number written.
typedef uint64_t (*buffer_writer_fn)(uint64_t n, const void *data, void *context);

#define BUFFER_SIZE_UNKNOWN UINT64_MAX

typedef struct buffer_t {
  uint64_t pos;   // read position in data
  uint64_t fill;  // valid bytes in data
  buffer_reader_fn reader;
  void *reader_context;
  buffer_writer_fn writer;
  void *writer_context;
  uint64_t capacity;
  uint64_t source_left;  // bytes the reader has yet to deliver, BUFFER_SIZE_UNKNOWN if not known
  uint8_t data[];        // capacity bytes in the same allocation
} buffer_t;

// Zero-filled; NULL on allocation failure or capacity 0.
buffer_t *buffer_new(uint64_t capacity);
void buffer_free(buffer_t *buf);
void buffer_set_reader(buffer_t *buf, buffer_reader_fn reader, void *context);
void buffer_set_writer(buffer_t *buf, buffer_writer_fn writer, void *context);
// Tells the buffer how many bytes its reader will deliver in all, so that sizes read from the
// data can be refused before anything is allocated for them.
void buffer_set_source_size(buffer_t *buf, uint64_t bytes);
// Bytes still to be read (buffered plus undelivered), BUFFER_SIZE_UNKNOWN when not known.
uint64_t buffer_bytes_left(const buffer_t *buf);
void *buffer_data(buffer_t *buf);
// Bytes delivered into dst; short at the end of the data. 0 for a missing buf, n or dst.
uint64_t buffer_read(buffer_t *buf, uint64_t n, void *dst);
// Bytes accepted; short, with "[Error]:\tfailed write buffer!\n", when the writer fails.
uint64_t buffer_write(buffer_t *buf, uint64_t n, const void *src);
// Hands the buffered bytes to the writer; false, with "[Error]:\tfailed flush write buffer!\n",
// when it writes fewer. The buffer is empty afterwards.
bool buffer_flush(buffer_t *buf);

// A reader over bytes in memory: context is a buffer_memory_source_t, advanced as it is read.
typedef struct buffer_memory_source_t {
  const uint8_t *bytes;
  uint64_t left;
} buffer_memory_source_t;
uint64_t buffer_memory_reader(uint64_t capacity, void *data, void *context);

/* Fields */

bool read_int32(buffer_t *buf, int32_t *out);
bool read_int64(buffer_t *buf, int64_t *out);
bool read_float3(buffer_t *buf, float out[3]);
bool read_shape(buffer_t *buf, shape_t *out);
// *out: an owned NUL-terminated text, or NULL for length 0.
bool read_string(buffer_t *buf, char **out);

bool write_int32(buffer_t *buf, int32_t value);
bool write_int64(buffer_t *buf, int64_t value);
bool write_float3(buffer_t *buf, const float value[3]);
// NULL is written as length 0.
bool write_string(buffer_t *buf, const char *text);

/* Header */

typedef struct graph_header_t {
  int32_t version;
  char *header;  // owned, may be NULL
} graph_header_t;

graph_header_t *read_header(buffer_t *buf);
void header_free(graph_header_t *header);
bool write_header(buffer_t *buf, const graph_header_t *header);

/* Settings and transforms as the file stores them */

// A single setting record; value is the value's address, for dtype 12 the text itself. Any dtype
// that cannot be single is refused with the check "(0)".
bool write_op_setting(buffer_t *buf, int32_t item, int32_t dtype, const void *value);
// A non-zero transform flag and the transform block (mode, an ignored word, matrix).
bool write_input_transform(buffer_t *buf, const input_transform_t *block);

/* Graphs */

typedef struct graph_env_t {
  workspace_t *const *workspaces;  // NULL-terminated; ops are created in these
  const mem_tp_t *mem_type;        // memory type of input and constant tensors
} graph_env_t;

// NULL for a refused file (the first failed check is printed) or a NULL argument.
_parade_t *parade_deserialize(buffer_t *buf, const graph_env_t *env);
// The file held in memory: a reader over bytes with the size known.
_parade_t *parade_deserialize_memory(const void *bytes, uint64_t size, const graph_env_t *env);
