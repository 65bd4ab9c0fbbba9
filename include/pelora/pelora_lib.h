/* Library start-up, error texts and identity of pelora. */
#ifndef PELORA_LIB_H
#define PELORA_LIB_H

#include "pelora/pelora_base.h"

#endif
