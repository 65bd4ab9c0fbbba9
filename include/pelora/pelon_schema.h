/* Schema builder and validator. */
#ifndef PELON_SCHEMA_H
#define PELON_SCHEMA_H

#include "pelora/pelora_base.h"

#endif
