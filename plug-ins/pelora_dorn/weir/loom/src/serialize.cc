// The graph-file entry: the header decides which version's reader runs.
#include "graph_internal.h"
#include "loom_check.h"

// Reads the header just for its version, frees it, and passes the same buffer on to the matching
// reader; a version other than 1 or 2 yields null. The memory variant wraps a byte range in a
// buffer and takes the same path.
_parade_t *parade_deserialize(buffer_t *buf, const graph_env_t *env) {
  if (!buf || !env) return nullptr;
  graph_header_t *header = read_header(buf);
  if (!header) return nullptr;
  const int32_t version = header->version;
  header_free(header);
  if (version == 1) return parade_deserialize_v1(buf, env);
  if (version == 2) return parade_deserialize_v2(buf, env);
  LOOM_CHECK_RET(nullptr, 0);
}

_parade_t *parade_deserialize_memory(const void *bytes, uint64_t size, const graph_env_t *env) {
  buffer_t *buf = buffer_new(4096);
  if (!buf) return nullptr;
  // A null pointer counts as zero bytes, whatever size says.
  buffer_memory_source_t source = {static_cast<const uint8_t *>(bytes), bytes ? size : 0};
  // The buffer keeps a pointer to this local, so it must be freed before the function returns.
  buffer_set_reader(buf, buffer_memory_reader, &source);
  buffer_set_source_size(buf, source.left);
  _parade_t *parade = parade_deserialize(buf, env);
  buffer_free(buf);
  return parade;
}
