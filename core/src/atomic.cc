/*
 * Sequentially consistent operations on a caller's 32-bit counter, in which add, inc and dec
 * return the value from before the change.
 */
#include "pelora/pelora_env.h"

extern "C" {

PELORA_API int pelora_atomic_add(volatile int32_t *counter, int n) {
  return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST);
}

PELORA_API int pelora_atomic_inc(volatile int32_t *counter) {
  return __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

// Going from 1 to 0 returns 1, so the last decrement is the one that yields 1.
PELORA_API int pelora_atomic_dec(volatile int32_t *counter) {
  return __atomic_fetch_sub(counter, 1, __ATOMIC_SEQ_CST);
}

// A failed exchange reloads seen for the next try; the counter must be writable.
PELORA_API int pelora_atomic_get(volatile int32_t *counter) {
  int32_t seen = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
  // Compare-exchange with itself until it succeeds: the value returned was really held.
  while (!__atomic_compare_exchange_n(counter, &seen, seen, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
  }
  return seen;
}

PELORA_API void pelora_atomic_set(volatile int32_t *counter, int value) {
  __atomic_exchange_n(counter, value, __ATOMIC_SEQ_CST);
}

}  // extern "C"
