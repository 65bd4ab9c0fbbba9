/*
 * Computes SHA-256 with OpenSSL's one-shot EVP call and builds the hex text from that digest.
 */
#include "sha256.h"

#include <openssl/evp.h>

namespace pelora::core {

// libcrypto picks the processor's SHA instructions itself when they are there.
bool sha256(const void *data, size_t size, uint8_t digest[kSha256Bytes]) {
  unsigned int length = 0;
  return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 &&
         length == kSha256Bytes;
}

bool sha256_hex(const void *data, size_t size, char hex[kSha256HexSize]) {
  static const char kDigits[] = "0123456789abcdef";
  uint8_t digest[kSha256Bytes];
  if (!sha256(data, size, digest)) {
    hex[0] = '\0';
    return false;
  }
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    // The high four bits come first: 0x3f as byte 0 gives '3' then 'f'. Byte 31 fills positions 62
    // and 63, leaving 64 for the NUL.
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  hex[2 * kSha256Bytes] = '\0';
  return true;
}

}  // namespace pelora::core
