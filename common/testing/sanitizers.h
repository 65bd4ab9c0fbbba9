// Whether the program runs under the address sanitizer, whichever compiler built it: its shadow
// memory reservations do not fit a test's own address-space limit.
#ifndef PELORA_TESTING_SANITIZERS_H
#define PELORA_TESTING_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define PELORA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORA_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#endif
