// Small platform services: aligned blocks, the clock, thread pinning and the library context.
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "isa_dispatch.h"
#include "yew_x86.h"

extern "C" {

// Wraps a few system services and small heap-allocated contexts behind a C interface. The
// allocation and pinning calls report success as a bool, while the context calls return 0, 7 for a
// null argument or 11 when memory runs out. A context belongs to the caller until it goes to its
// matching destroy call.
bool uniX86Malloc(void **block, size_t bytes) {
  if (!block) return false;
  // Success with a null block: a true result does not imply a usable pointer.
  if (bytes == 0) {
    *block = nullptr;
    return true;
  }
  // aligned_alloc wants a multiple of the alignment, so 100 bytes become 128; above this bound
  // adding 63 would wrap.
  if (bytes > SIZE_MAX - 63) {
    *block = nullptr;
    return false;
  }
  *block = aligned_alloc(64, (bytes + 63) & ~static_cast<size_t>(63));
  return *block != nullptr;
}

bool uniX86Free(void *block) {
  free(block);
  return true;
}

double yew_x86_time_seconds(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool yew_x86_bind_thread(unsigned core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Core numbers fold into 0 to 31, so core 33 pins to CPU 1.
  CPU_SET(core % 32, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
    fputs("Set thread affinity failed.\n", stderr);
    return false;
  }
  return true;
}

int yew_x86_context_create(yew_x86_context **out, int64_t threads) {
  if (!out) return 7;
  auto *ctx = static_cast<yew_x86_context *>(malloc(sizeof(yew_x86_context)));
  if (!ctx) return 11;
  ctx->threads = threads < 1 ? 1 : threads;
  *out = ctx;
  return 0;
}

int yew_x86_context_destroy(yew_x86_context *ctx) {
  if (!ctx) return 7;
  free(ctx);
  return 0;
}

int yew_x86_sim_context_create(int32_t **out, int32_t value) {
  if (!out) return 7;
  auto *ctx = static_cast<int32_t *>(malloc(sizeof(int32_t)));
  if (!ctx) return 11;
  *ctx = value;
  *out = ctx;
  return 0;
}

int yew_x86_sim_context_destroy(int32_t *ctx) {
  if (!ctx) return 7;
  free(ctx);
  return 0;
}

int yew_x86_context_copy_int(const void *src, void *dst) {
  if (!src || !dst) return 7;
  *static_cast<int32_t *>(dst) = *static_cast<const int32_t *>(src);
  return 0;
}

// Returns bytes per element, or 0 for an unknown code.
int yew_x86_datatype_size(int data_type) {
  switch (data_type) {
    case 0: case 1: case 11: case 51: return 1;
    case 21: case 61: case 91: return 2;
    case 31: case 71: case 101: case 121: return 4;
    case 4: case 8: case 111: case 141: return 8;
    case 151: return 16;
    default: return 0;
  }
}

}  // extern "C"

namespace yew_x86 {

const char *levelName(Level level) {
  switch (level) {
#define PELORA_ISA_LEVEL(name, flags, lanes, madd, Enum, force, admitted, runs) \
  case Level::Enum: return #name;
// Expands to nothing, so these rows of the list add no case.
#define PELORA_ISA_SET(name, flags, lanes, madd, runs)
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
    default: return "none";
  }
}

}  // namespace yew_x86
