// The one scoped lock of the kit's libraries, over a pthread mutex. A NULL mutex locks nothing,
// for objects made without locking (memory pools without PELORA_MEMPOOL_THREAD_SAFE).
#ifndef PELORA_COMMON_MUTEX_GUARD_H
#define PELORA_COMMON_MUTEX_GUARD_H

#include <pthread.h>

namespace pelora {

class MutexGuard {
 public:
  // Records guard their mutex from const accessors too; locking is not a change of the record.
  explicit MutexGuard(const pthread_mutex_t *m) : m_(const_cast<pthread_mutex_t *>(m)) {
    if (m_) pthread_mutex_lock(m_);
  }
  ~MutexGuard() {
    if (m_) pthread_mutex_unlock(m_);
  }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  pthread_mutex_t *m_;
};

}  // namespace pelora

#endif
