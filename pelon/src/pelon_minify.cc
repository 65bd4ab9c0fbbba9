// Minifier for pelon text: strips blanks and comments outside strings, in place.
#include "pelon_internal.h"

// Moves the kept bytes down through a write pointer that never passes the read pointer, so no
// unread byte is overwritten.
void pelon_minify(char *text) {
  if (!text) return;
  char *into = text;
  while (*text) {
    char c = *text;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++text;
    } else if (c == '/' && text[1] == '/') {
      while (*text && *text != '\n') ++text;
    } else if (c == '/' && text[1] == '*') {
      text += 2;
      while (*text && !(text[0] == '*' && text[1] == '/')) ++text;
      if (*text) text += 2;
    } else if (c == '"') {
      *into++ = *text++;
      while (*text && *text != '"') {
        // The backslash goes first, so the quote in \" is copied without ending the string.
        if (*text == '\\' && text[1]) *into++ = *text++;
        *into++ = *text++;
      }
      if (*text) *into++ = *text++;
    } else {
      *into++ = *text++;
    }
  }
  *into = '\0';
}
