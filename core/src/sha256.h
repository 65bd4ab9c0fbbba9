// SHA-256 of a byte range, as the object ids of model packages use it.
#ifndef PELORA_CORE_SHA256_H
#define PELORA_CORE_SHA256_H

#include <stddef.h>
#include <stdint.h>

namespace pelora::core {

constexpr size_t kSha256Bytes = 32;
constexpr size_t kSha256HexSize = 2 * kSha256Bytes + 1;

// False only when the digest could not be computed at all.
bool sha256(const void *data, size_t size, uint8_t digest[kSha256Bytes]);
// Two lowercase hex digits per digest byte, NUL-terminated; an empty text on failure.
bool sha256_hex(const void *data, size_t size, char hex[kSha256HexSize]);

}  // namespace pelora::core

#endif
