/* Aspect handlers and pointcuts. */
#ifndef PELORA_ASPECT_H
#define PELORA_ASPECT_H

#include "pelora/pelora_base.h"

#endif
