// Text operations of the document model used among the libraries: parsing and printing with
// options, base64, the minifier. None is exported.
#ifndef PELON_TEXT_H
#define PELON_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelon.h"

// Parse with options: *end (when given) receives where parsing stopped; require_end asks for
// nothing but whitespace after the value; *tagged (when given) tells whether any member key is
// "#pelon_code" (only such trees hold anything for the parse conversion).
pelon_t *pelon_parse_with_opts(const char *text, const char **end, int require_end,
                               bool *tagged = nullptr);
// Print without the extension conversion, starting with a capacity of prebuffer bytes.
char *pelon_print_buffered(const pelon_t *item, int prebuffer, int formatted);
// Print into the caller's buffer without growing it: 1 on success, 0 when it does not fit.
int pelon_print_preallocated(const pelon_t *item, char *buffer, int length, int formatted);

// base64 with '=' padding; results come from malloc (free them with free). Decode appends a NUL
// that *out_length does not count, and fails on a character of the other alphabet.
char *pelon_base64_encode(const void *data, size_t length);
char *pelon_base64url_encode(const void *data, size_t length);
unsigned char *pelon_base64_decode(const char *text, size_t length, size_t *out_length);
unsigned char *pelon_base64url_decode(const char *text, size_t length, size_t *out_length);

// Removes blanks and comments outside strings, in place.
void pelon_minify(char *text);

#endif
