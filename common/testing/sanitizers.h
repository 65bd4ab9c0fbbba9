// The address sanitizer's settings a test program needs, whichever compiler built it.
#ifndef PELORA_TESTING_SANITIZERS_H
#define PELORA_TESTING_SANITIZERS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

// Written once in a test program whose cases need requests that cannot be had to come back null
// (as they do without a sanitizer), not to end the process with a report.
#define PELORA_TEST_ALLOCATIONS_MAY_FAIL()                                                       \
  extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() { \
    return "allocator_may_return_null=1";                                                        \
  }

namespace pelora_testing {

// Runs body in a forked child whose address space is capped, once setup has run, at what it
// uses then plus headroom bytes (an allocation past that fails); body's result is the child's
// exit status, which must be 0 (3: the cap could not be set). Under the address sanitizer the
// program must allow failed allocations (PELORA_TEST_ALLOCATIONS_MAY_FAIL): its shadow and heap
// reservations count in what the child uses, so only new mappings meet the cap. A child that
// hangs (a sanitizer report cannot map its own memory under the cap) is ended after a minute.
inline void expectCappedChildSucceeds(size_t headroom, const std::function<void()> &setup,
                                      const std::function<int()> &body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    setup();
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    const bool read = f && fscanf(f, "%ld", &pages) == 1;
    if (f) fclose(f);
    const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const struct rlimit limit = {cap, cap};
    if (!read || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace pelora_testing

#endif
