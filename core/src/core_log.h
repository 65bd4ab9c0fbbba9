// The core's own messages carry an empty tag.
#ifndef PELORA_CORE_LOG_H
#define PELORA_CORE_LOG_H

#include "pelora/pelora_log.h"

#define CORE_LOG(lvl, ...) PELORA_LOG_TAGGED(lvl, "", __VA_ARGS__)

#endif
