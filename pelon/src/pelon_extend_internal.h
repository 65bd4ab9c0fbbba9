// The extension steps that the tree operations and the printer call. None is exported.
#ifndef PELON_EXTEND_INTERNAL_H
#define PELON_EXTEND_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelon.h"

// Extension steps used by the tree operations and the printer.
// Print conversion: a new tree for printing; *dropped is set when the root was left out (a
// to_pelon failure) rather than memory having run out.
pelon_t *pelon_print_convert(const pelon_t *item, int *dropped);
// False when the tree holds no item with a print conversion (it would print as it is).
bool pelon_needs_print_convert(const pelon_t *item);
// Extension type lookups (NULL when none is registered).
const pelon_extend_handle_t *pelon_find_extend_handle(int code);
// Gives item the duplicate operation's own payload; 0 when the operation failed.
int pelon_extend_fix_up(pelon_t *copy);
// Releases every extension payload of a chain flattened for freeing.
void pelon_release_chain(pelon_t *chain);

#endif
