/* Kit object extension types. */
#ifndef PELON_TYPES_H
#define PELON_TYPES_H

#include "pelora/pelora_base.h"

#endif
