/* UTF-8 and UTF-16 helpers. UTF-16 text is in 16-bit units of the machine's byte order. The
 * converters read exactly the counted input, write no terminator of their own and refuse
 * ill-formed input as a whole. A buffer they return that is not the caller's comes from malloc;
 * free it with free. */
#ifndef PELORA_UTF_H
#define PELORA_UTF_H

#include "pelora/pelora_base.h"

PELORA_BEGIN_DECLS

/* Converts length bytes of UTF-8. With dst, *count is its capacity in units on entry; returns dst
 * when everything fitted, else a new buffer; *count receives the units written. NULL when the
 * input is ill-formed, an argument is missing or memory runs out. */
PELORA_API uint16_t *pelora_u8_to_wstring(const char *src, size_t length, uint16_t *dst,
                                          size_t *count);

/* Converts count UTF-16 units to UTF-8. With dst, *length is its capacity in bytes on entry;
 * returns dst or a new buffer, *length receives the bytes written. NULL on an unpaired surrogate,
 * a missing argument or when memory runs out. */
PELORA_API char *pelora_wsting_to_u8(const uint16_t *src, size_t count, char *dst,
                                     size_t *length);

/* Units before the first zero unit (0 for NULL). */
PELORA_API size_t pelora_wstring_strlen(const uint16_t *text);

PELORA_END_DECLS

#endif
