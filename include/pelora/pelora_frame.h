/* Frames, pixel formats and frame pools. */
#ifndef PELORA_FRAME_H
#define PELORA_FRAME_H

#include "pelora/pelora_base.h"

#endif
