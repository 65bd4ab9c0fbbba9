/* pelon documents: items, tree operations, text form, extension registry. */
#ifndef PELON_H
#define PELON_H

#include "pelora/pelora_base.h"

#endif
