// Prints "<isa_flags hex> <l1_size>" of the record this process fills; with "set <hex>" it first
// forces the flags, so the getter must not run the initialiser afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "yew_x86.h"

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "set") == 0)
    yew_x86_set_isa_flags(static_cast<unsigned>(strtoul(argv[2], nullptr, 16)));
  const yew_x86_cpu_info_t *info = yew_x86_get_cpu_info();
  printf("%x %lld\n", static_cast<unsigned>(info->isa_flags),
         static_cast<long long>(info->l1_size));
  return 0;
}
