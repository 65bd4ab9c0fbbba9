// The host memory types and the reference counting every memory shares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "loom_tensor.h"

namespace {

mem_t *cpu_create() { return static_cast<mem_t *>(std::calloc(1, sizeof(mem_t))); }

void cpu_release(mem_t *mem) {
  // A non-zero size marks a block obtained by cpu_reserve. Clearing both fields afterwards lets
  // the same mem_t be reserved again, since realloc of null acts as malloc.
  if (mem->size) std::free(mem->data);
  mem->data = nullptr;
  mem->size = 0;
}

void cpu_free(mem_t *mem) {
  cpu_release(mem);
  std::free(mem);
}

// Only ever grows, and realloc keeps the old contents. If it fails, the old block and size remain
// valid.
bool cpu_reserve(mem_t *mem, uint64_t bytes) {
  if (mem->size >= bytes) return true;
  if (bytes > PTRDIFF_MAX) return false;  // no block can be that large
  void *grown = std::realloc(mem->data, static_cast<size_t>(bytes));
  if (!grown) return false;
  mem->data = grown;
  mem->size = bytes;
  return true;
}

void *cpu_data(mem_t *mem) { return mem->data; }
uint64_t cpu_size(mem_t *mem) { return mem->size; }
void cpu_copy(void *dst, const void *src, uint64_t bytes) {
  if (bytes) std::memcpy(dst, src, static_cast<size_t>(bytes));
}

void external_free(mem_t *mem) { std::free(mem); }

}  // namespace

const mem_tp_t cpu_mem_tp = {
    "cpu_mem", cpu_create, cpu_free, cpu_reserve, cpu_release,
    cpu_data,  cpu_data,   cpu_size, cpu_copy,    cpu_copy,
};

// With no create entry, mem_new refuses this type; its free entry releases the descriptor alone,
// so the wrapped bytes stay with their owner.
const mem_tp_t cpu_mem_external_tp = {
    "cpu_mem", nullptr, external_free, nullptr, nullptr,
    cpu_data,  nullptr, cpu_size,      nullptr, nullptr,
};

mem_t *mem_new(const mem_tp_t *tp) {
  if (!tp || !tp->create) return nullptr;
  mem_t *mem = tp->create();
  if (!mem) return nullptr;
  mem->tp = tp;
  mem->refcount = 1;
  return mem;
}

mem_t *mem_retain(mem_t *mem) {
  if (mem) ++mem->refcount;
  return mem;
}

void mem_drop(mem_t *mem) {
  if (!mem) return;
  if (--mem->refcount <= 0 && mem->tp && mem->tp->free) mem->tp->free(mem);
}

// Unlike mem_new, this leaves the count at 0: the first mem_retain makes it 1, and the matching
// mem_drop frees the descriptor.
mem_t *mem_wrap(void *data, uint64_t bytes) {
  mem_t *mem = static_cast<mem_t *>(std::calloc(1, sizeof(mem_t)));
  if (!mem) return nullptr;
  mem->tp = &cpu_mem_external_tp;
  mem->size = bytes;
  mem->data = data;
  return mem;
}

void *mem_host_data(mem_t *mem) {
  if (!mem || !mem->tp || !mem->tp->host_data) return nullptr;
  return mem->tp->host_data(mem);
}
