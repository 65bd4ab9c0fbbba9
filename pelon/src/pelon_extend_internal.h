// The extension steps that the tree operations and the printer call. None is exported.
#ifndef PELON_EXTEND_INTERNAL_H
#define PELON_EXTEND_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelon.h"

// Extension steps used by the tree operations and the printer.
// Print conversion of an item without children, done while printing: 1 when it prints as it is
// (*made NULL) or *made prints in its place (the caller deletes it after printing), 0 when its
// type leaves it out, -1 when memory ran out.
int pelon_print_stand_in(const pelon_t *item, pelon_t **made);
// Extension type lookups (NULL when none is registered).
const pelon_extend_handle_t *pelon_find_extend_handle(int code);
// Gives item the duplicate operation's own payload; 0 when the operation failed.
int pelon_extend_fix_up(pelon_t *copy);
// True while any extension type is registered.
bool pelon_has_extend_types();
// Runs the release operation of item's type, when it has one.
void pelon_release_item(pelon_t *item);

#endif
