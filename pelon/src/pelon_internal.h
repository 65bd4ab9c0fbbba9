// Every internal operation of the document model: the tree, text and extension parts. Each user
// that needs only one part includes that header alone.
#ifndef PELON_INTERNAL_H
#define PELON_INTERNAL_H

#include "pelon_extend_internal.h"
#include "pelon_text.h"
#include "pelon_tree.h"

#endif
