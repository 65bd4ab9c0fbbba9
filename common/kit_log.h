// The libraries' own log lines: no tag (plug-ins name themselves in theirs). Private to the kit's
// sources; include it in place of a macro of one's own.
#ifndef PELORA_COMMON_KIT_LOG_H
#define PELORA_COMMON_KIT_LOG_H

#include "pelora/pelora_log.h"

#define KIT_LOG(lvl, ...) PELORA_LOG_TAGGED(lvl, "", __VA_ARGS__)

#endif
