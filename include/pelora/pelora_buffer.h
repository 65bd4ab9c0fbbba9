/* Buffers. */
#ifndef PELORA_BUFFER_H
#define PELORA_BUFFER_H

#include "pelora/pelora_base.h"

#endif
