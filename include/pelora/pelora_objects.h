/* Features, arrays and packets. */
#ifndef PELORA_OBJECTS_H
#define PELORA_OBJECTS_H

#include "pelora/pelora_base.h"

#endif
