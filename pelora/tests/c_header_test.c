/* The chief header stays plain C: this file includes it under -std=c11 -pedantic -Werror and calls
 * a few functions of both libraries, so their C linkage is checked as well. */
#include <stdio.h>
#include <string.h>

#include "pelora.h"

int main(void) {
  pelon_t *doc = pelon_create_object();
  char *text;
  int ok;
  pelon_add_item_to_object(doc, "version", pelon_create_string(pelora_version()));
  text = pelon_print(doc, 0);
  ok = text != NULL && strcmp(pelora_version(), pelora_core_version()) == 0 &&
       strstr(text, pelora_version()) != NULL;
  printf("%s\n", text ? text : "(no text)");
  pelon_free_string(&text);
  pelon_deep_delete(&doc);
  return ok ? 0 : 1;
}
