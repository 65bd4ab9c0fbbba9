// Number text conversions of the parser and printer; '.' is the decimal point whatever the
// process locale.
#ifndef PELON_NUMBER_H
#define PELON_NUMBER_H

#include <stddef.h>

// Reads a decimal number from the first length characters of text as strtod does in the "C"
// locale; returns the characters used (0 when nothing converts). Out-of-range values become
// infinities or zero.
size_t pelon_read_number(const char *text, size_t length, double *value);
// The same for the number at the start of a text whose NUL is at end, however long its run.
size_t pelon_scan_number(const char *text, const char *end, double *value);
// Writes the shortest of "%1.15g" and "%1.17g" that reads back exactly, NUL-terminated; returns
// its length, or 0 when it needs more than 25 characters. out holds at least 26 bytes.
size_t pelon_format_number(double value, char *out);

#endif
